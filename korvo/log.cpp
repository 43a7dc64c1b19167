#include "korvo/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace korvo::internal {

void Log(std::initializer_list<std::string_view> items) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  int n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour, local.tm_min, local.tm_sec);
  std::string line;
  size_t size = static_cast<size_t>(n) + 1;
  for (std::string_view item : items) size += item.size() + 1;
  line.reserve(size);
  line.append(stamp, static_cast<size_t>(n));
  bool first = true;
  for (std::string_view item : items) {
    if (!first) line.push_back(' ');
    first = false;
    line.append(item);
  }
  line.push_back('\n');
  // A short write only happens for lines past the pipe's atomic size; the
  // rest still follows in order.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace korvo::internal
