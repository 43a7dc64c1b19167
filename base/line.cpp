#include "base/line.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace base {

void WriteLine(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // A pipe takes at most PIPE_BUF bytes atomically; longer lines, and the
  // rest after a short write, would mix with other threads' lines without
  // the lock.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace base
