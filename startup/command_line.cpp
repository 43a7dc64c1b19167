#include "startup/command_line.h"

#include <string_view>

#include "korvo_version.h"

namespace startup {

Invocation ParseArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  std::string_view first = argv[1];
  if (argc > 2) {
    return {Mode::kUsageError, "one argument at most, got " + std::to_string(argc - 1)};
  }
  if (first == "--help" || first == "-h") return {Mode::kHelp, ""};
  if (first == "--version") return {Mode::kVersion, ""};
  if (first == "--check") return {Mode::kCheck, ""};
  return {Mode::kUsageError, "unknown argument \"" + std::string(first) + "\""};
}

std::string UsageText() {
  return R"(Usage: korvo-ws [--check | --version | --help]

korvo-ws serves the tables of one PostgreSQL database as a JSON API over
HTTP: accounts and logins under /v1/l, the table list and descriptions under
/v1/s, and reads and writes of rows under /v1/t for logged-in clients (whose
SQL runs with the privileges of the service's database role).

Without an argument it serves in the foreground until SIGTERM or SIGINT.

  --check    read the settings as start-up does, print those in effect, try
             one database connection and the role check; exit 0 when the
             service could serve, 1 otherwise
  --version  print the version and the commit
  --help     print this text

Files it reads:
  conf/app.conf   the web layer's settings (HTTPAddr, HTTPPort, RunMode,
                  SessionOn, AdminPort, ...), under the working folder, else
                  under the folder of this binary; with KORVO_RUNMODE=MODE
                  set, conf/MODE.app.conf instead
  config.EXT      the service settings (driverdb, paramsdb): the first file
                  found in /etc/korvo-ws/, then $HOME/.korvo-ws, then the
                  working folder; EXT one of json toml yaml yml properties
                  props prop hcl tfvars dotenv env ini; none: the defaults
                  (postgres on 127.0.0.1:5432, user and database "test")

Addresses: the API on HTTPAddr:HTTPPort (default every interface, port
8080); the admin listener (/live, /ready, /metrics) only when AdminPort is
set, on AdminAddr (default 127.0.0.1).

Docs: README.md and docs/ in the source tree (docs/configuration.md for every
setting, docs/troubleshooting.md for start-up errors).
)";
}

std::string VersionText() {
  return std::string("korvo-ws ") + KORVO_VERSION + " (commit " + KORVO_COMMIT + ")\n";
}

}  // namespace startup
