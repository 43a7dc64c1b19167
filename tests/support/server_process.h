// Runs the built korvo-ws in a temporary working folder for one test: its own
// conf/app.conf, config.json, HOME and extra files, with standard output and
// error captured to files.
#ifndef KORVO_TESTS_SUPPORT_SERVER_PROCESS_H_
#define KORVO_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
int FreePort();
// True when a connection to 127.0.0.1:port is accepted now.
bool PortAccepts(int port);

// The app.conf a deployment uses (SessionOn and CopyRequestBody on,
// AutoRender off) with the given port and run mode.
std::string DefaultAppConf(int port, const std::string& run_mode = "dev");

struct ServerOptions {
  // Text of conf/app.conf; "{port}" is replaced by the chosen port. Unset:
  // DefaultAppConf(port, run_mode). To write no conf/app.conf at all, set it
  // to "" and set write_app_conf to false.
  std::optional<std::string> app_conf;
  bool write_app_conf = true;
  std::string run_mode = "dev";
  // The port to put into app.conf; 0 picks a free one.
  int port = 0;
  // config.json with these values is written unless write_config is false.
  std::string driverdb = "postgres";
  std::string paramsdb;
  bool write_config = true;
  // Further files, relative path (e.g. "static/x.txt") to content.
  std::map<std::string, std::string> files;
  // Extra environment (e.g. KORVO_RUNMODE); HOME is the temporary folder.
  std::map<std::string, std::string> env;
  // Wait until the port accepts connections (false for processes expected
  // to fail at start).
  bool wait_for_port = true;
  double start_timeout_s = 30;
  // Run in a network namespace of its own (unshare -rn): whatever it
  // listens on is not the machine's, and nothing can connect to it. For
  // tests of the defaults (port 8080); see OwnNetworkAvailable.
  bool own_network = false;
  // Command-line arguments after the binary's name.
  std::vector<std::string> args;
};

// True when unshare(1) can give an unprivileged process a network namespace
// of its own here.
bool OwnNetworkAvailable();

class ServerProcess {
 public:
  // Starts the server; fails the current test (ADD_FAILURE) when it does
  // not start listening in time. Check started() before going on. The
  // server gets SIGTERM when the thread that made it ends, so that a crashed
  // test leaves no server behind: make it on a thread that outlives its use.
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();  // Stop() and remove the folder
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return started_; }
  int port() const { return port_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }

  // What the process wrote so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // Polls stdout and stderr until one holds text; false on timeout.
  bool WaitForOutput(const std::string& text, double timeout_s = 10) const;

  // Waits for the process to end by itself; its exit status (as by
  // WEXITSTATUS, or 128 + signal), or nullopt on timeout.
  std::optional<int> WaitForExit(double timeout_s);
  // SIGTERM, then SIGKILL after a grace period; returns the exit status.
  int Stop();
  // The exit status once the process has ended, else nullopt.
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  bool PollExit();

  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool started_ = false;
  std::optional<int> exit_status_;
};

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_SERVER_PROCESS_H_
