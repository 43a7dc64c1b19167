// Whole-file reads, the one helper every module uses for them.
#ifndef BASE_FILE_H_
#define BASE_FILE_H_

#include <cstddef>
#include <limits>
#include <string>

#include "base/error.h"

namespace base {

// Every byte of the file at path. Fails, empty, with "open PATH: <system
// error>" or "read PATH: <system error>" (a folder opens and then fails to
// read), or "read PATH: more than MAX bytes" for a file past max_bytes, of
// which no more than max_bytes + 1 are read. Logs nothing.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path,
                                           size_t max_bytes = std::numeric_limits<size_t>::max());

}  // namespace base

#endif  // BASE_FILE_H_
