// Run modes over HTTP: JSON indentation, the Server header, the debug line,
// and the environment variable that selects <mode>.app.conf.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::HttpClient;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

// A database nobody listens on: GET /v1/s/ then answers the error object,
// which is enough JSON to see the indentation.
ServerOptions NoDatabase() {
  ServerOptions o;
  o.paramsdb = "host=127.0.0.1 port=" + std::to_string(testsupport::FreePort()) +
               " user=test dbname=test sslmode=disable connect_timeout=5";
  return o;
}

bool Indented(const std::string& body) { return body.rfind("{\n  \"error\": \"", 0) == 0; }
bool Compact(const std::string& body) { return body.rfind("{\"error\":\"", 0) == 0; }

TEST(WebRunModeTest, JsonIndentedOutsideProd) {
  struct Case {
    const char* mode;
    bool indented;
    bool server_header;
  } cases[] = {
      {"dev", true, true}, {"Dev", true, false}, {"test", true, false}, {"prod", false, false}};
  for (const auto& k : cases) {
    ServerOptions o = NoDatabase();
    o.run_mode = k.mode;
    ServerProcess server(o);
    ASSERT_TRUE(server.started());
    HttpClient c(server.port());
    auto r = c.Get("/v1/s/");
    EXPECT_EQ(r.status, 200) << k.mode;
    EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8") << k.mode;
    EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size())) << k.mode;
    EXPECT_NE(r.body.back(), '\n') << k.mode;
    EXPECT_TRUE(k.indented ? Indented(r.body) : Compact(r.body)) << k.mode << "\n" << r.body;
    EXPECT_EQ(r.Header("server"), k.server_header ? "korvo-ws" : "") << k.mode;
  }
}

TEST(WebRunModeTest, DevWritesOneDebugLinePerRequest) {
  ServerProcess server;  // dev
  ASSERT_TRUE(server.started());
  HttpClient c(server.port());
  EXPECT_EQ(c.Get("/nowhere/at%20all").status, 404);
  EXPECT_TRUE(server.WaitForOutput("GET /nowhere/at%20all 404 ")) << server.Stderr();
  // The query is left out: it may hold a password.
  EXPECT_EQ(c.Get("/nowhere/else?username=ann&password=s3cret").status, 404);
  EXPECT_TRUE(server.WaitForOutput("GET /nowhere/else 404 ")) << server.Stderr();
  EXPECT_EQ(server.Stderr().find("s3cret"), std::string::npos) << server.Stderr();
}

TEST(WebRunModeTest, ProdWritesNoDebugLine) {
  ServerOptions o;
  o.run_mode = "prod";
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  HttpClient c(server.port());
  EXPECT_EQ(c.Get("/nowhere").status, 404);
  EXPECT_EQ(c.Get("/nowhere").status, 404);
  EXPECT_EQ(server.Stderr().find("/nowhere"), std::string::npos) << server.Stderr();
}

TEST(WebRunModeTest, VariableSelectsItsOwnFileAndRunMode) {
  ServerOptions o = NoDatabase();
  // conf/app.conf says dev on a port nobody uses; stage.app.conf wins.
  o.app_conf = "HTTPPort = 1\nRunMode = dev\n";
  o.port = testsupport::FreePort();
  o.files["conf/stage.app.conf"] =
      "RunMode = prod\nHTTPPort = " + std::to_string(o.port) + "\n[stage]\nSessionOn = true\n";
  o.env["KORVO_RUNMODE"] = "stage";
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  HttpClient c(server.port());
  auto r = c.Get("/v1/s/");
  // Run mode "stage": indented, but none of the dev extras.
  EXPECT_TRUE(Indented(r.body)) << r.body;
  EXPECT_EQ(r.Header("server"), "");
}

TEST(WebRunModeTest, VariableWithoutItsFileKeepsTheDefaults) {
  // The default port is 8080: in a network namespace of its own the server
  // can listen there without touching the machine's port.
  if (!testsupport::OwnNetworkAvailable()) {
    GTEST_SKIP() << "unshare -rn is not available here";
  }
  ServerOptions o;
  // app.conf names another port; it must not be read.
  o.env["KORVO_RUNMODE"] = "nosuchmode";
  o.wait_for_port = false;
  o.own_network = true;
  ServerProcess server(o);
  EXPECT_TRUE(server.WaitForOutput("listening on http://0.0.0.0:8080", 20)) << server.Stderr();
  EXPECT_FALSE(server.exit_status().has_value()) << server.Stderr();
}

}  // namespace
