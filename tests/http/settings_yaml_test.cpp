// A YAML settings file whose quoted scalar is never closed is a syntax error:
// the defaults apply, as for any file that cannot be parsed.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/pg_database.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::HttpClient;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

TEST(SettingsYaml, UnclosedQuotesGiveTheDefaults) {
  PgDatabase db;
  db.Exec("CREATE TABLE read_from_yaml (id int)");
  const std::string p = db.params();
  const std::string read = R"([{"name":"read_from_yaml"}])";
  const struct {
    std::string yaml;
    bool read;  // the file's settings reach the handlers
  } cases[] = {
      {"driverdb: \"postgres\"\nparamsdb: \"" + p + "\"\n", true},
      {"driverdb: 'postgres'\nparamsdb: '" + p + "'\n", true},
      {"driverdb: postgres\nparamsdb: \"" + p + "\" # \"quoted\" comment\n", true},
      {"driverdb: \"unclosed\nparamsdb: " + p + "\n", false},
      {"driverdb: 'unclosed\nparamsdb: " + p + "\n", false},
      {"driverdb: postgres\nparamsdb: \"" + p + "\n", false},
      {"driverdb: postgres\nparamsdb: '" + p, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    ServerOptions o;
    o.run_mode = "prod";
    o.write_config = false;
    o.files["config.yaml"] = c.yaml;
    ServerProcess server(o);
    ASSERT_TRUE(server.started());
    HttpClient client(server.port());
    std::string body = client.Get("/v1/s/").body;
    if (c.read) {
      EXPECT_EQ(body, read);
    } else {
      // The default driver, and the default parameters (whatever listens on
      // the default port, the test database is not there).
      EXPECT_NE(body, read);
      EXPECT_EQ(body.find("unknown driver"), std::string::npos) << body;
      if (body.find("\"error\"") != std::string::npos) {
        EXPECT_NE(body.find("5432"), std::string::npos) << body;
      }
    }
  }
}

}  // namespace
