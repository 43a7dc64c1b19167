// What start-up says before it serves, against the real binary: the one
// info line, the warnings about settings that will not work as meant, and a
// bind error that names the settings to change.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/pg_database.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::ServerOptions;
using testsupport::ServerProcess;

// The lines of text that hold needle.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string Port(const std::string& params) {
  size_t at = params.find("port=");
  return params.substr(at + 5, params.find(' ', at) - at - 5);
}

TEST(StartupLines, OneInfoLineNamesFileDatabaseModeAndAddress) {
  testsupport::PgDatabase db;
  ServerOptions o;
  o.paramsdb = db.params() + " password=topsecret";
  o.app_conf =
      "HTTPPort = {port}\nHTTPAddr = 127.0.0.1\nRunMode = dev\nSessionOn = true\n"
      "CopyRequestBody = true\nAutoRender = false\n";
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  std::vector<std::string> lines = LinesWith(server.Stderr(), "[INFO] starting:");
  ASSERT_EQ(lines.size(), 1u) << server.Stderr();
  const std::string& line = lines[0];
  for (const std::string& s : std::vector<std::string>{
           "settings " + server.folder() + "/config.json;",
           "database host=127.0.0.1 port=" + Port(db.params()) + " dbname=", " user=test",
           "run mode dev", "listen address 127.0.0.1:" + std::to_string(server.port()),
           server.folder() + "/conf/app.conf"}) {
    EXPECT_NE(line.find(s), std::string::npos) << s << "\n" << line;
  }
  EXPECT_EQ(server.Stderr().find("topsecret"), std::string::npos) << server.Stderr();
  EXPECT_EQ(server.Stderr().find("[WARN]"), std::string::npos) << server.Stderr();
  // Said before serving.
  EXPECT_LT(server.Stderr().find("starting:"), server.Stderr().find("listening on"));
}

TEST(StartupLines, WarningsForSettingsThatWillNotWork) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::string app_conf;
    std::vector<std::string> warned;
    const char* info;  // in the start line
  } cases[] = {
      {"unparsable config.json",
       {{"config.json", "{\n  \"driverdb\": \"postgres\",\n  \"paramsdb\": \"host=x\",\n}\n"}},
       "",
       {"/config.json: JSON: ", "line 4", "the defaults apply"},
       "no settings file: defaults"},
      {"unparsable config.toml",
       {{"config.toml", "driverdb = \"postgres\"\nparamsdb = \n"}},
       "",
       {"/config.toml: TOML: ", "line 2"},
       "no settings file: defaults"},
      {"no driverdb",
       {{"config.json", R"({"paramsdb": "host=127.0.0.1"})"}},
       "",
       {"driverdb is \"\"", "the only driver is \"postgres\""},
       "/config.json;"},
      {"misspelt key",
       {},
       "HTTPPrt = 9\nSessionOn = true\n",
       {"unknown key \"httpprt\" is ignored; did you mean HTTPPort?"},
       "listen address"},
      {"sessions off",
       {},
       "SessionOn = false\n",
       {"SessionOn is off", "logins cannot succeed"},
       "listen address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o;
    o.write_config = c.files.empty();
    o.files = c.files;
    if (!c.app_conf.empty()) o.app_conf = "HTTPPort = {port}\n" + c.app_conf;
    ServerProcess server(o);
    ASSERT_TRUE(server.started());
    std::vector<std::string> warnings = LinesWith(server.Stderr(), "[WARN]");
    ASSERT_EQ(warnings.size(), 1u) << server.Stderr();
    for (const std::string& s : c.warned) {
      EXPECT_NE(warnings[0].find(s), std::string::npos) << s << "\n" << warnings[0];
    }
    std::vector<std::string> info = LinesWith(server.Stderr(), "[INFO] starting:");
    ASSERT_EQ(info.size(), 1u) << server.Stderr();
    EXPECT_NE(info[0].find(c.info), std::string::npos) << info[0];
  }
}

TEST(StartupLines, NoSettingsFileSaysDefaults) {
  ServerOptions o;
  o.write_config = false;
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  std::vector<std::string> info = LinesWith(server.Stderr(), "[INFO] starting:");
  ASSERT_EQ(info.size(), 1u) << server.Stderr();
  EXPECT_NE(info[0].find("no settings file: defaults; database host=127.0.0.1 port=5432 "
                         "dbname=test user=test;"),
            std::string::npos)
      << info[0];
}

TEST(StartupLines, BindErrorNamesTheSettingsAndTheFile) {
  // A socket of the test's own holds the port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  ServerOptions o;
  o.port = port;
  o.app_conf = "HTTPPort = {port}\nHTTPAddr = 127.0.0.1\nSessionOn = true\n";
  o.wait_for_port = false;
  ServerProcess server(o);
  auto status = server.WaitForExit(30);
  ::close(fd);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  std::vector<std::string> crit = LinesWith(server.Stderr(), "[CRIT]");
  ASSERT_EQ(crit.size(), 1u) << server.Stderr();
  for (const std::string& s :
       std::vector<std::string>{"cannot bind 127.0.0.1:" + std::to_string(port),
                                "HTTPAddr and HTTPPort", server.folder() + "/conf/app.conf"}) {
    EXPECT_NE(crit[0].find(s), std::string::npos) << s << "\n" << crit[0];
  }
}

// The repository's own conf/app.conf serves on the loopback address only.
TEST(StartupLines, ShippedAppConfServesOnLoopback) {
  std::string conf = testsupport::ReadFile(std::string(KORVO_SOURCE_DIR) + "/conf/app.conf");
  size_t at = conf.find("HTTPPort = 8080\n");
  ASSERT_NE(at, std::string::npos);
  conf.replace(at, 16, "HTTPPort = {port}\n");
  ServerOptions o;
  o.app_conf = conf;
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(
      server.WaitForOutput("listening on http://127.0.0.1:" + std::to_string(server.port())))
      << server.Stderr();
}

}  // namespace
