// Reading one cookie out of a Cookie header.
#ifndef KORVO_WEB_COOKIE_H_
#define KORVO_WEB_COOKIE_H_

#include <optional>
#include <string_view>

namespace web {

// The value of the first "name=value" pair named name in a Cookie header
// ("a=1; b=2"; blanks before a name are skipped, the value is taken as it
// stands); nullopt when no pair has that name.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name);

}  // namespace web

#endif  // KORVO_WEB_COOKIE_H_
