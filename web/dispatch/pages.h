// The web layer's own small HTML pages: errors and directory listings.
#ifndef KORVO_WEB_PAGES_H_
#define KORVO_WEB_PAGES_H_

#include <string>
#include <string_view>

namespace web {

inline constexpr char kHtmlType[] = "text/html; charset=utf-8";

// Text with &, <, >, " and ' written as entities.
std::string HtmlEscape(std::string_view text);

// A fixed page for the status, e.g. 404 "Page Not Found"; detail, when not
// empty, is shown escaped below the title.
std::string ErrorPage(int status, std::string_view detail = {});

// The reason phrase the pages use for status.
std::string_view StatusTitle(int status);

}  // namespace web

#endif  // KORVO_WEB_PAGES_H_
