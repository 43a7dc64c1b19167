// The structured log of the handlers: one JSON object per line on standard
// error, {"level":"error","time":"<RFC 3339 local, whole seconds>",
// "message":"..."}, written whole and unbuffered (base::WriteLine).
#ifndef KORVO_WEB_LOG_H_
#define KORVO_WEB_LOG_H_

#include <ctime>
#include <string>
#include <string_view>

namespace web {

// "message" is left out when message is empty. The message is cut to its
// first 4 KiB (its whole length noted) and every control character in it is
// escaped.
void LogError(std::string_view message);

// The structured line LogError writes (without the line break) for a given
// moment, in the local time zone.
std::string StructuredLine(std::string_view message, std::time_t when);

// text as a JSON string (quotes included) appended to line, as LogError
// writes its message: cut to its first 4 KiB, every control escaped.
void AppendLogString(std::string& line, std::string_view text);

// RFC 3339 local time with whole seconds and the offset as +hh:mm, or Z when
// the local offset is zero: 2026-12-24T10:00:00+01:00.
std::string Rfc3339Local(std::time_t when);

// The web layer's own lines on standard error:
// "2026/12/24 10:00:00 [LEVEL] text", LEVEL one of INFO, DEBUG, WARN, ERROR, CRIT.
// text is capped and escaped (base::LogText), since it may carry what a
// client sent; detail, the process's own text (a stack trace on indented
// lines), follows it unchanged.
void LogWeb(std::string_view level, std::string_view text, std::string_view detail = {});

}  // namespace web

#endif  // KORVO_WEB_LOG_H_
