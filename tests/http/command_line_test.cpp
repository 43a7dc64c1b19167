// korvo-ws's command line against the real binary: --help, --version and
// usage errors answer without serving; --check reports the settings in
// effect and whether the service could serve. korvo --version too.
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/pg_database.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::ServerOptions;
using testsupport::ServerProcess;

// The version the top CMakeLists.txt gives the project.
std::string ProjectVersion() {
  std::string cmake = testsupport::ReadFile(std::string(KORVO_SOURCE_DIR) + "/CMakeLists.txt");
  std::smatch m;
  if (!std::regex_search(cmake, m, std::regex(R"(project\(korvo_ws VERSION (\d+\.\d+\.\d+))"))) {
    return "?";
  }
  return m[1];
}

// Runs korvo-ws with args in a folder with a deployment's conf/app.conf on a
// free port, waits for it to end; the port stays in o.port.
struct Ended {
  int status = -1;
  std::string out, err;
  int port = 0;
  bool listening_after = false;
};
Ended RunToEnd(std::vector<std::string> args, ServerOptions o = {}) {
  o.port = o.port != 0 ? o.port : testsupport::FreePort();
  o.args = std::move(args);
  o.wait_for_port = false;
  ServerProcess p(o);
  Ended e;
  e.port = p.port();
  auto status = p.WaitForExit(30);
  e.status = status.value_or(-1);
  e.out = p.Stdout();
  e.err = p.Stderr();
  e.listening_after = testsupport::PortAccepts(p.port());
  return e;
}

// True when out has a line "name:   value..." (--check pads the names).
bool Shown(const std::string& out, const std::string& name, const std::string& value) {
  for (size_t at = 0; (at = out.find(name + ":", at)) != std::string::npos; ++at) {
    if (at != 0 && out[at - 1] != '\n') continue;
    size_t from = out.find_first_not_of(' ', at + name.size() + 1);
    if (from != std::string::npos && out.compare(from, value.size(), value) == 0) return true;
  }
  return false;
}

TEST(CommandLine, AnswersWithoutServing) {
  const std::string version_line = "korvo-ws " + ProjectVersion() + " (commit ";
  const struct {
    std::vector<std::string> args;
    int status;
    bool on_stdout;
    std::vector<std::string> shown;
  } cases[] = {
      {{"--help"},
       0,
       true,
       {"Usage: korvo-ws [--check | --version | --help]", "conf/app.conf", "/etc/korvo-ws/",
        "$HOME/.korvo-ws", "HTTPPort", "AdminPort", "docs/"}},
      {{"-h"}, 0, true, {"Usage: korvo-ws"}},
      {{"--version"}, 0, true, {version_line}},
      {{"--verbose"}, 2, false, {"unknown argument \"--verbose\"", "Usage: korvo-ws"}},
      {{"serve"}, 2, false, {"unknown argument \"serve\""}},
      {{"--help", "--version"}, 2, false, {"one argument at most"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Ended e = RunToEnd(c.args);
    EXPECT_EQ(e.status, c.status) << e.out << e.err;
    const std::string& text = c.on_stdout ? e.out : e.err;
    for (const std::string& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << text;
    // Nothing was served: no socket on the configured port, no start line.
    EXPECT_FALSE(e.listening_after);
    EXPECT_EQ(e.err.find("listening on"), std::string::npos) << e.err;
    EXPECT_EQ(e.err.find("starting:"), std::string::npos) << e.err;
  }
}

TEST(CommandLine, KorvoToolVersion) {
  FILE* p = ::popen((std::string(KORVO_CLI_BINARY) + " --version 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  int status = ::pclose(p);
  std::string out(buf, n);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_EQ(out.rfind("korvo " + ProjectVersion() + " (commit ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
}

TEST(CommandLine, CheckReportsTheSettingsAndPasses) {
  testsupport::PgDatabase db;
  ServerOptions o;
  // Trust authentication on loopback: the password is never asked for,
  // but it must never be shown either.
  o.paramsdb = db.params() + " password=topsecret";
  // A folder bearing a settings name is passed over.
  o.files[".korvo-ws/config.json/placeholder"] = "";
  o.files["config.yaml"] = "driverdb: mysql\n";  // after config.json: never read
  Ended e = RunToEnd({"--check"}, o);
  EXPECT_EQ(e.status, 0) << e.out << e.err;
  EXPECT_FALSE(e.listening_after);
  EXPECT_EQ(e.out.find("topsecret"), std::string::npos) << e.out;
  EXPECT_EQ(e.err.find("topsecret"), std::string::npos) << e.err;
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"driverdb", "postgres"},
                                                        {"run mode", "dev"},
                                                        {"session store", "memory"},
                                                        {"database", "ok"},
                                                        {"database role", "ok"}}) {
    EXPECT_TRUE(Shown(e.out, name, value)) << name << ": " << value << "\n" << e.out;
  }
  for (const std::string& s : std::vector<std::string>{
           "/config.json\n", "password=********", "config.yaml (not read: ",
           ".korvo-ws/config.json (not a regular file)", "could serve with these settings"}) {
    EXPECT_NE(e.out.find(s), std::string::npos) << s << "\n" << e.out;
  }
}

// A superuser role serves, as start-up does, with the same warning.
TEST(CommandLine, CheckWarnsOfASuperuserRole) {
  testsupport::PgDatabase db;
  ServerOptions o;
  o.paramsdb = db.admin_params();
  Ended e = RunToEnd({"--check"}, o);
  EXPECT_EQ(e.status, 0) << e.out << e.err;
  EXPECT_TRUE(Shown(e.out, "database role", "warn the database role \"postgres\" is a superuser"))
      << e.out;
}

TEST(CommandLine, CheckFailsWhenTheDatabaseCannotBeReached) {
  ServerOptions o;
  o.paramsdb = "host=127.0.0.1 port=" + std::to_string(testsupport::FreePort()) +
               " user=test dbname=test sslmode=disable";
  Ended e = RunToEnd({"--check"}, o);
  EXPECT_EQ(e.status, 1) << e.out << e.err;
  EXPECT_TRUE(Shown(e.out, "database", "FAIL connection to server")) << e.out;
  EXPECT_NE(e.out.find("could not serve"), std::string::npos) << e.out;

  ServerOptions mysql;
  mysql.driverdb = "mysql";
  e = RunToEnd({"--check"}, mysql);
  EXPECT_EQ(e.status, 1) << e.out;
  EXPECT_NE(e.out.find("unknown driver \"mysql\""), std::string::npos) << e.out;
}

TEST(CommandLine, CheckNamesASkippedFileAndItsLine) {
  ServerOptions o;
  o.write_config = false;
  o.files["config.json"] = "{\n  \"driverdb\": \"postgres\",\n}\n";
  Ended e = RunToEnd({"--check"}, o);
  EXPECT_TRUE(Shown(e.out, "settings file", "skipped: the defaults")) << e.out;
  EXPECT_NE(e.out.find("/config.json: JSON: "), std::string::npos) << e.out;
  EXPECT_NE(e.out.find("line 3"), std::string::npos) << e.out;
  EXPECT_TRUE(Shown(e.out, "paramsdb", "host=127.0.0.1 port=5432 user=test dbname=test")) << e.out;
}

TEST(CommandLine, CheckFailsWhenThePortIsTaken) {
  ServerProcess serving;  // holds its port
  ASSERT_TRUE(serving.started());
  ServerOptions o;
  o.port = serving.port();
  Ended e = RunToEnd({"--check"}, o);
  EXPECT_EQ(e.status, 1) << e.out;
  EXPECT_TRUE(Shown(e.out, "bind", "FAIL cannot bind")) << e.out;
  EXPECT_NE(e.out.find("HTTPAddr and HTTPPort"), std::string::npos) << e.out;
}

}  // namespace
