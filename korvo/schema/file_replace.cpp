#include "korvo/schema/file_replace_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace korvo {
namespace {

Error Failure(const char* step, const std::string& path, int error_number) {
  return Error(std::string(step) + " " + path + ": " + std::strerror(error_number));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close is seen.
  int Close() {
    int rc = ::close(fd_);
    // Cleared even when close fails, so the destructor cannot close a number that may since have
    // been given to another file.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the rename took it.
class TempGuard {
 public:
  explicit TempGuard(std::string path) : path_(std::move(path)) {}
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  ~TempGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// The file a symbolic link names, so that the link itself stays a link.
std::string ResolveTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// "/a/b.json" gives "/a", "/b.json" gives "/" and "b.json" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view contents) {
  const std::string target = ResolveTarget(path);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  const mode_t keep_mode = exists ? (st.st_mode & 07777) : 0;

  // O_EXCL with mode 0644 lets the kernel apply the umask, which a process
  // cannot read without changing it.
  static std::atomic<unsigned> counter{0};
  const std::string prefix =
      FolderOf(target) + "/." + BaseOf(target) + ".tmp-" + std::to_string(::getpid()) + "-";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = prefix + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return Failure("create", path, errno);
  }
  if (fd < 0) return Failure("create", path, EEXIST);
  Fd file(fd);
  TempGuard guard(temp);

  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(file.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("write", path, errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (exists && ::fchmod(file.get(), keep_mode) != 0) {
    return Failure("chmod", path, errno);
  }
  if (::fsync(file.get()) != 0) return Failure("sync", path, errno);
  if (file.Close() != 0) return Failure("close", path, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return Failure("rename", path, errno);
  }
  guard.Release();
  return Error();
}

}  // namespace korvo
