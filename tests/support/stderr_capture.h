// Captures what the process writes to file descriptor 2 while it lives, so
// that tests can check the library's log lines.
#ifndef KORVO_TESTS_SUPPORT_STDERR_CAPTURE_H_
#define KORVO_TESTS_SUPPORT_STDERR_CAPTURE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvotest {

class StderrCapture {
 public:
  StderrCapture() {
    char path[] = "/tmp/korvo_stderr_XXXXXX";
    fd_ = mkstemp(path);
    unlink(path);
    saved_ = dup(2);
    std::fflush(stderr);
    dup2(fd_, 2);
  }
  ~StderrCapture() {
    Stop();
    if (fd_ >= 0) close(fd_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // The log lines written so far with their "YYYY/MM/DD HH:MM:SS " prefix
  // checked and removed.
  std::vector<std::string> Lines() {
    std::string text = Text();
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    static const std::regex kStamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, kStamp)) {
        lines.push_back(m[1]);
      } else {
        ADD_FAILURE() << "not a plain log line: " << line;
        lines.push_back(line);
      }
    }
    return lines;
  }

  std::string Text() {
    std::fflush(stderr);
    std::string text;
    char buf[4096];
    off_t off = 0;
    ssize_t n;
    while ((n = pread(fd_, buf, sizeof buf, off)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return text;
  }

  void Stop() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_STDERR_CAPTURE_H_
