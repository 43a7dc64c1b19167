// Settings files that once crashed or stalled the start: the real binary
// starts, with the defaults for a file past the nesting bound, and with the
// file's values for a dotenv file full of blank lines.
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

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(SettingsFiles, DeeplyNestedHclStartsWithTheDefaults) {
  PgDatabase db;
  db.Exec("CREATE TABLE from_file (id int)");
  for (const std::string& text :
       {Repeat("a{", 15000) + "\nparamsdb = \"" + db.params() + "\"\n",
        "paramsdb = \"" + db.params() + "\"\nx = " + Repeat("\"${", 15000)}) {
    ServerOptions o;
    o.run_mode = "prod";
    o.write_config = false;
    o.files["config.hcl"] = text;
    ServerProcess server(o);
    ASSERT_TRUE(server.started());
    HttpClient c(server.port());
    std::string body = c.Get("/v1/s/").body;
    // The file's paramsdb would reach the test database; the defaults do not.
    EXPECT_EQ(body.find("from_file"), std::string::npos) << body;
    if (body.find("\"error\"") != std::string::npos) {
      EXPECT_NE(body.find("5432"), std::string::npos) << body;
    }
  }
}

TEST(SettingsFiles, DotenvFullOfBlankLinesIsRead) {
  PgDatabase db;
  db.Exec("CREATE TABLE from_env (id int)");
  ServerOptions o;
  o.run_mode = "prod";
  o.write_config = false;
  o.files["config.env"] = std::string(1 << 20, '\n') + "DRIVERDB=postgres\n" +
                          std::string(1 << 20, '\n') + "PARAMSDB=\"" + db.params() + "\"\n" +
                          std::string(1 << 20, '\n');
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  HttpClient c(server.port());
  EXPECT_EQ(c.Get("/v1/s/").body, R"([{"name":"from_env"}])");
}

}  // namespace
