/*
 * Reads a whole file with POSIX calls into one string and returns either the complete content or
 * an empty string with an error, never a part.
 */
#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace base {
namespace {

// The caller passes errno as a value, so the string building here cannot change it before strerror
// uses it.
Error SystemError(std::string_view operation, const std::string& path, int error_number) {
  return Error(std::string(operation) + " " + path + ": " + std::strerror(error_number));
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {std::string(), SystemError("open", path, errno)};

  std::string content;
  char buffer[65536];
  Error err;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Subtracting cannot wrap, as content never grows past max_bytes: with a limit of 10 and 8
      // bytes held, n = 3 fails because 3 > 2.
      if (static_cast<size_t>(n) > max_bytes - content.size()) {
        err = Error("read " + path + ": more than " + std::to_string(max_bytes) + " bytes");
        break;
      }
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = SystemError("read", path, errno);
      break;
    }
  }
  ::close(fd);  // read-only: nothing can be lost by a failed close
  if (err) return {std::string(), err};
  return {std::move(content), Error()};
}

}  // namespace base
