// Start-up: which service settings reach the handlers.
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

// The tests run the server as a process of its own and learn from one request, GET /v1/s/, which
// database settings took effect. That route needs no login and answers with the table list of the
// database it reached, or with an error naming what it tried. So a table with a telling name, or a
// telling word in the error, shows which source won. The options are filled in before
// ServerProcess is built, because the settings matter at start-up.
std::string Tables(const ServerProcess& server) {
  HttpClient c(server.port());
  return c.Get("/v1/s/").body;
}

TEST(Startup, NoSettingsFileUsesTheDefaults) {
  ServerOptions o;
  o.write_config = false;
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  std::string body = Tables(server);
  // Either a server answers on the default address, or the error names it.
  if (body.find("\"error\"") != std::string::npos) {
    EXPECT_NE(body.find("127.0.0.1"), std::string::npos) << body;
    EXPECT_NE(body.find("5432"), std::string::npos) << body;
  }
}

TEST(Startup, YamlFileInTheHomeFolderIsRead) {
  PgDatabase db;
  db.Exec("CREATE TABLE from_home (id int)");
  ServerOptions o;
  o.run_mode = "prod";
  o.write_config = false;
  o.files[".korvo-ws/config.yaml"] = "driverdb: postgres\nParamsDB: \"" + db.params() + "\"\n";
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  EXPECT_EQ(Tables(server), R"([{"name":"from_home"}])");
}

TEST(Startup, HomeFolderComesBeforeWorkingFolderAndReplacesTheEnvironment) {
  PgDatabase db;
  db.Exec("CREATE TABLE from_home (id int)");
  ServerOptions o;
  o.run_mode = "prod";
  o.driverdb = "mysql";  // config.json in the working folder, never read
  o.paramsdb = "";
  o.files[".korvo-ws/config.json"] =
      R"({"driverdb":"postgres","paramsdb":")" + db.params() + R"("})";
  // If the environment won, the answer would be the unknown driver error and not the table list.
  o.env["driverdb"] = "mysql";
  o.env["paramsdb"] = "host=192.0.2.1";
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  EXPECT_EQ(Tables(server), R"([{"name":"from_home"}])");
}

TEST(Startup, UnknownDriverAnswersErrors) {
  ServerOptions o;
  o.driverdb = "mysql";
  ServerProcess server(o);
  // A driver the service doesn't know is no start-up failure; it only shows once a request needs
  // the database.
  ASSERT_TRUE(server.started());
  std::string body = Tables(server);
  EXPECT_NE(body.find("unknown driver"), std::string::npos) << body;
}

TEST(Startup, BrokenFileGivesTheDefaultsAndMissingKeysStayEmpty) {
  PgDatabase db;
  ServerOptions broken;
  broken.write_config = false;
  // The JSON stops after the paramsdb key, so the file as a whole fails to parse.
  broken.files["config.json"] = R"({"driverdb": "postgres", "paramsdb": )";
  broken.files["config.ini"] = "paramsdb = " + db.params() + "\n";
  ServerProcess a(broken);
  ASSERT_TRUE(a.started());
  std::string body = Tables(a);
  if (body.find("\"error\"") != std::string::npos) {
    EXPECT_NE(body.find("5432"), std::string::npos) << body;
  }

  // Only driverdb: paramsdb is empty, so libpq's own defaults apply (a local
  // socket), not the service's defaults.
  ServerOptions only_driver;
  only_driver.write_config = false;
  only_driver.files["config.toml"] = "driverdb = \"postgres\"\n";
  // libpq takes PGHOST only when the connection string names no host, and reads a value starting
  // with a slash as a socket folder. Finding it in the error proves that paramsdb was empty.
  only_driver.env["PGHOST"] = "/nonexistent-socket-folder";
  ServerProcess b(only_driver);
  ASSERT_TRUE(b.started());
  body = Tables(b);
  EXPECT_NE(body.find("/nonexistent-socket-folder"), std::string::npos) << body;
}

TEST(Startup, UnparsableAppConfStopsTheStart) {
  ServerOptions o;
  o.app_conf = "HTTPPort = {port}\nthis line is not a setting\n";
  // This process exits without ever listening, so there is no port to wait for.
  o.wait_for_port = false;
  ServerProcess server(o);
  auto status = server.WaitForExit(20);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(server.Stderr().find("app.conf"), std::string::npos) << server.Stderr();
}

}  // namespace
