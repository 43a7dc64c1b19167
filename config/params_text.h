// Connection parameters (paramsdb) made fit to show: the password left out.
#ifndef KORVO_CONFIG_PARAMS_TEXT_H_
#define KORVO_CONFIG_PARAMS_TEXT_H_

#include <string>
#include <string_view>

namespace config {

inline constexpr char kMasked[] = "********";

// params with the value of every password entry replaced by kMasked, in
// libpq's key=value form (a quoted value included) or as a URI
// (postgresql://user:secret@host/db?password=secret). Everything else is
// kept as written. Text that neither form reads (an unclosed quote) is
// replaced whole by a note, since its password could not be found.
std::string MaskPassword(std::string_view params);

}  // namespace config

#endif  // KORVO_CONFIG_PARAMS_TEXT_H_
