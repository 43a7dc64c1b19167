// The library's plain log: one line per message on standard error,
// "YYYY/MM/DD HH:MM:SS message" in local time. Internal to korvo.
#ifndef KORVO_LOG_INTERNAL_H_
#define KORVO_LOG_INTERNAL_H_

#include <initializer_list>
#include <string_view>

#include "base/error.h"

namespace korvo::internal {

// Writes one line; the items are joined by one blank. Each item is cut to its
// first 4 KiB (with its whole length noted) and its control characters are
// escaped (base::LogText). The line goes out whole through base::WriteLine,
// so lines of concurrent callers never interleave.
void Log(std::initializer_list<std::string_view> items);
inline void Log(std::string_view message) { Log({message}); }

// The error of an operation on a TableInfo without a Db (one decoded from a
// file).
base::Error NoHandleError(std::string_view table);
// A failed read's two lines: the error's text, then the statement.
void LogFailed(const base::Error& err, std::string_view statement);

}  // namespace korvo::internal

#endif  // KORVO_LOG_INTERNAL_H_
