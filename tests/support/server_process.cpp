#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Follows the shell's convention: a plain exit keeps its code, and an end by signal gives 128 plus
// its number, so SIGKILL (9) gives 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

bool PortAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool OwnNetworkAvailable() {
  // Probed once per process by running true in new user and network namespaces, since some systems
  // forbid these; later calls reuse the answer.
  static const bool available =
      std::system((std::string(kUnshare) + " -rn true >/dev/null 2>&1").c_str()) == 0;
  return available;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick an unused port, which getsockname then reports. The result stays 0
  // when bind fails.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::string DefaultAppConf(int port, const std::string& run_mode) {
  return "appname = korvo-ws\n"
         "HTTPPort = " +
         std::to_string(port) +
         "\n"
         "RunMode = " +
         run_mode +
         "\n"
         "AutoRender = false\n"
         "CopyRequestBody = true\n"
         "SessionOn = true\n";
}

ServerProcess::ServerProcess(ServerOptions options) {
  std::string tmpl = (fs::temp_directory_path() / "korvo-ws-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  folder_ = buf.data();
  port_ = options.port != 0 ? options.port : FreePort();
  fs::path dir(folder_);

  if (options.write_app_conf) {
    std::string conf = options.app_conf.value_or(DefaultAppConf(port_, options.run_mode));
    for (size_t at; (at = conf.find("{port}")) != std::string::npos;) {
      conf.replace(at, 6, std::to_string(port_));
    }
    WriteFile(dir / "conf" / "app.conf", conf);
  }
  if (options.write_config) {
    WriteFile(dir / "config.json", "{\"driverdb\": " + JsonString(options.driverdb) +
                                       ", \"paramsdb\": " + JsonString(options.paramsdb) + "}\n");
  }
  for (const auto& [rel, text] : options.files) WriteFile(dir / rel, text);

  // Everything the child needs is built before fork: only exec-safe calls
  // happen after it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env.erase("KORVO_RUNMODE");
  env["HOME"] = folder_;
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string binary = KORVO_WS_BINARY;
  std::string unshare = kUnshare, unshare_flags = "-rn";
  std::vector<char*> argv{binary.data()};
  if (options.own_network) argv = {unshare.data(), unshare_flags.data(), binary.data()};
  std::vector<std::string> args = options.args;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out_path = (dir / "stdout.txt").string();
  std::string err_path = (dir / "stderr.txt").string();

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test process that dies without running destructors must not leave
    // its server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) _exit(125);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(folder_.c_str()) != 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }
  if (!options.wait_for_port) {
    started_ = true;
    return;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int>(options.start_timeout_s * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    if (PollExit()) {
      ADD_FAILURE() << "korvo-ws ended at start with status " << *exit_status_ << "\nstderr:\n"
                    << Stderr() << "\nstdout:\n"
                    << Stdout();
      return;
    }
    if (PortAccepts(port_)) {
      started_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "korvo-ws did not listen on port " << port_ << " in time\nstderr:\n" << Stderr();
}

ServerProcess::~ServerProcess() {
  // The server must be gone before its working folder is removed, or it could still write there.
  Stop();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string ServerProcess::Stdout() const { return ReadFile(fs::path(folder_) / "stdout.txt"); }

std::string ServerProcess::Stderr() const { return ReadFile(fs::path(folder_) / "stderr.txt"); }

bool ServerProcess::WaitForOutput(const std::string& text, double timeout_s) const {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
  for (;;) {
    if (Stdout().find(text) != std::string::npos || Stderr().find(text) != std::string::npos) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ServerProcess::PollExit() {
  // Once the child is reaped, waitpid no longer knows it, so the stored status answers from then
  // on.
  if (exit_status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_status_ = DecodeStatus(status);
    return true;
  }
  return false;
}

std::optional<int> ServerProcess::WaitForExit(double timeout_s) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
  // The poll comes before the time check, so a timeout of 0 still reports a child that has already
  // ended.
  while (!PollExit()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exit_status_;
}

// Returns -1 when no child was started. Repeated calls give the stored status and send no signal,
// which matters because the system may reuse the pid of a reaped child.
int ServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  if (PollExit()) return *exit_status_;
  ::kill(pid_, SIGTERM);
  // SIGTERM gets 5 seconds to work. SIGKILL cannot be caught or ignored, so the wait after it can
  // block without a limit of its own.
  if (WaitForExit(5)) return *exit_status_;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  exit_status_ = DecodeStatus(status);
  return *exit_status_;
}

}  // namespace testsupport
