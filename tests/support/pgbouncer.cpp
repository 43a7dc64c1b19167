/*
 * Writes a configuration and a user list into a new temporary folder, starts PgBouncer on a free
 * port and waits until it accepts connections. Any failed step leaves its reason in problem_ and
 * started_ false. The daemon is not a child of the test, so the destructor finds it through its
 * pid file, and deletes the folder only after the attempt to stop it.
 */
#include "tests/support/pgbouncer.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/pg_database.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

std::string Binary() {
  for (const char* p : {"/usr/sbin/pgbouncer", "/usr/bin/pgbouncer"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// A missing or unreadable file gives 0, which the destructor rejects.
pid_t PidIn(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

}  // namespace

PgBouncer::PgBouncer(const std::string& params) {
  const std::string binary = Binary();
  if (binary.empty()) {
    problem_ = "pgbouncer is not installed";
    return;
  }
  std::string tmpl = (fs::temp_directory_path() / "korvo-pgbouncer-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    problem_ = "mkdtemp failed";
    return;
  }
  folder_ = tmpl;
  const fs::path dir(folder_);
  const int port = FreePort();
  const std::string db = ParamValue(params, "dbname");
  {
    // Both streams close at the end of this block, so the files are complete before PgBouncer
    // reads them.
    std::ofstream ini(dir / "pgbouncer.ini");
    ini << "[databases]\n"
        << db << " = host=" << ParamValue(params, "host") << " port=" << ParamValue(params, "port")
        << " dbname=" << db << "\n\n[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << port
        << "\nunix_socket_dir =\nauth_type = trust\nauth_file = " << (dir / "userlist.txt").string()
        << "\npool_mode = transaction\ndefault_pool_size = 4\nlogfile = "
        << (dir / "pgbouncer.log").string() << "\npidfile = " << (dir / "pgbouncer.pid").string()
        << "\n";
    std::ofstream users(dir / "userlist.txt");
    users << "\"" << ParamValue(params, "user") << "\" \"\"\n";
  }
  std::string command = binary + " -d -q " + (dir / "pgbouncer.ini").string();
  // mkdtemp makes a folder that only its owner can enter, so as root the folder and its files are
  // handed to postgres before the switch to that account.
  if (::geteuid() == 0) {
    if (const passwd* pw = ::getpwnam("postgres")) {
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        (void)!::chown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
      }
      (void)!::chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
    }
    command = "runuser -u postgres -- " + command;
  }
  if (std::system(command.c_str()) != 0) {
    problem_ = "pgbouncer did not start: " + command;
    return;
  }
  // With -d the command returns once the daemon is in the background, so its success alone does
  // not show that the port is open.
  if (!WaitUntil([port] { return PortAccepts(port); }, 10)) {
    problem_ = "pgbouncer does not listen on port " + std::to_string(port);
    return;
  }
  params_ = WithParam(WithParam(params, "host", "127.0.0.1"), "port", std::to_string(port));
  started_ = true;
}

PgBouncer::~PgBouncer() {
  if (folder_.empty()) return;
  const fs::path pidfile = fs::path(folder_) / "pgbouncer.pid";
  // The check for pid > 0 matters: kill with 0 would signal the test's own process group. Signal 0
  // in the wait sends nothing and fails once the process is gone.
  if (const pid_t pid = PidIn(pidfile); pid > 0 && ::kill(pid, SIGTERM) == 0) {
    (void)WaitUntil([pid] { return ::kill(pid, 0) != 0; }, 10);
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace testsupport
