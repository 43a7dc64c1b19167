// Text as it may go into one log line. Log lines are read by people and by
// collectors that split at line breaks, so a logged text must not hold one
// (nor anything else that moves a terminal's cursor), and one request must
// not be able to fill the log with a huge statement or value.
#ifndef KORVO_BASE_LOG_TEXT_H_
#define KORVO_BASE_LOG_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The most of one logged text that is kept: a statement, a value, an error.
inline constexpr size_t kLoggedTextLimit = 4096;

// text cut to its first limit bytes (at a UTF-8 character boundary), followed
// by " ... [N bytes]" with its whole length, when it is longer; else text.
std::string CapForLog(std::string_view text, size_t limit = kLoggedTextLimit);

// Control characters escaped: \n, \r, \t, other C0 bytes and DEL as \xHH;
// C1 controls (U+0080 to U+009F) and the line and paragraph separators
// U+2028, U+2029 as \uHHHH. Everything else, a backslash included, unchanged.
std::string EscapeForLog(std::string_view text);

// EscapeForLog(CapForLog(text, limit)).
std::string LogText(std::string_view text, size_t limit = kLoggedTextLimit);

}  // namespace base

#endif  // KORVO_BASE_LOG_TEXT_H_
