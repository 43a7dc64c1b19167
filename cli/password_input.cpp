#include "cli/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace cli {
namespace {

// The terminal's settings while echo is off, for the signal handler.
struct termios saved_terminal;
volatile std::sig_atomic_t echo_off = 0;

void RestoreAndDie(int sig) {
  if (echo_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  const char nl = '\n';
  (void)!write(STDERR_FILENO, &nl, 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

void Say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

// One line from fd, without its line end; false at end of input before any
// line end or byte. Bytes past limit are read and dropped, and *too_long set.
bool ReadLine(int fd, std::string& out, bool& too_long) {
  out.clear();
  too_long = false;
  bool any = false;
  char c;
  while (true) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') break;
    if (out.size() > kMaxPassword) {
      too_long = true;
      continue;
    }
    out += c;
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

base::Result<std::string> Check(std::string text, bool too_long) {
  if (too_long || text.size() > kMaxPassword) {
    return {"", base::Error("password longer than " + std::to_string(kMaxPassword) + " bytes")};
  }
  if (text.empty()) return {"", base::Error("empty password")};
  return {std::move(text), {}};
}

// Prompts and reads one entry with echo off.
base::Result<std::string> Typed(const char* prompt) {
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    return {"", base::Error(std::string("terminal: ") + std::strerror(errno))};
  }
  struct termios quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ECHONL;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, RestoreAndDie);
  // Echo goes off (dropping what was typed ahead) before the prompt shows:
  // what is typed once the prompt is out is the entry, never dropped.
  echo_off = 1;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  Say(prompt);
  std::string line;
  bool too_long = false;
  bool got = ReadLine(STDIN_FILENO, line, too_long);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  echo_off = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  if (!got) {
    Say("\n");
    return {"", base::Error("no password given")};
  }
  return Check(std::move(line), too_long);
}

}  // namespace

base::Result<std::string> ReadPassword(bool confirm) {
  if (!isatty(STDIN_FILENO)) {
    std::string line;
    bool too_long = false;
    if (!ReadLine(STDIN_FILENO, line, too_long)) {
      return {"", base::Error("no password on standard input")};
    }
    return Check(std::move(line), too_long);
  }
  auto [first, err] = Typed("Password: ");
  if (err || !confirm) return {std::move(first), err};
  auto [second, again_err] = Typed("Password again: ");
  if (again_err) return {"", again_err};
  if (first != second) return {"", base::Error("the two passwords differ")};
  return {std::move(first), {}};
}

}  // namespace cli
