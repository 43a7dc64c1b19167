#include "korvo/template/files_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace korvo::tpl {
namespace {

Error systemError(std::string_view operation, const std::string& path, int error_number) {
  return Error(std::string(operation) + " " + path + ": " + std::strerror(error_number));
}

}  // namespace

base::Result<std::optional<OutputFile>> OutputFile::Create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {std::nullopt, systemError("open", path, errno)};
  return {OutputFile(path, fd), Error()};
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The file held so far has to go first, or its descriptor would leak. An error from this close
    // is dropped; call Close beforehand to see it.
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error OutputFile::Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path_, errno);
    }
    // write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
    // remaining 6.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error OutputFile::Close() {
  if (fd_ < 0) return Error();
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc < 0 && errno != EINTR) return systemError("close", path_, errno);
  return Error();
}

}  // namespace korvo::tpl
