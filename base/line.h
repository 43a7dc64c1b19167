// Whole lines on standard output and standard error: every line of the
// process (the library's plain log, the web layer's log, the handlers'
// structured lines, the tool's output) goes through WriteLine.
#ifndef BASE_LINE_H_
#define BASE_LINE_H_

#include <string_view>

namespace base {

// Writes text and a line break to fd, unbuffered, so that a reader of a pipe
// sees the line at once. Lines of concurrent callers never interleave: the
// writes of one line are serialised against every other WriteLine, and a
// short write (a full pipe) is followed by the rest of the line. A failed
// write drops the rest of the line; nothing is reported.
void WriteLine(int fd, std::string_view text);

}  // namespace base

#endif  // BASE_LINE_H_
