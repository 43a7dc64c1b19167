// With SessionOn off, a session access in a handler fails the request as a
// handler fault: 500, logged with the path, the fault page in run mode "dev",
// and nothing done after the failed access.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/pg_database.h"
#include "tests/support/server_process.h"
#include "tests/support/service.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

using testsupport::HttpClient;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

TEST(SessionsOff, SessionAccessIsAHandlerFault) {
  const struct {
    const char* method;
    const char* target;
    std::string body;
    const char* content_type;
    bool fault;  // else the filter's 401: without a session nobody is logged in
  } requests[] = {
      {"POST", "/v1/l/login", R"({"login":"ann","password":"pw"})", "application/json", true},
      {"POST", "/v1/l/login", R"({"login":"","password":""})", "application/json", true},
      {"POST", "/v1/l/logout", "", "", true},
      {"GET", "/v1/t/dbuser", "", "", false},
      {"POST", "/v1/t/dbuser?_method=PUT", R"({"login":"x"})", "application/json", false},
  };
  for (const char* mode : {"dev", "prod"}) {
    SCOPED_TRACE(mode);
    PgDatabase db;
    db.Exec(testsupport::kDbuserTable);
    ServerOptions o;
    o.paramsdb = db.params();
    o.app_conf = std::string("HTTPPort = {port}\nHTTPAddr = 127.0.0.1\nRunMode = ") + mode +
                 "\nSessionOn = false\nCopyRequestBody = true\nAutoRender = false\n";
    ServerProcess server(o);
    ASSERT_TRUE(server.started());
    HttpClient c(server.port());
    // The account exists, so a login that went on would match and print.
    ASSERT_EQ(
        c.Post("/v1/l/adduser", "username=ann&password=pw", "application/x-www-form-urlencoded")
            .status,
        200);
    // Without dbuser, a lookup after the failed access would leave the
    // server's error in the log.
    db.Exec("ALTER TABLE dbuser RENAME TO dbuser_gone");

    for (const auto& r : requests) {
      SCOPED_TRACE(std::string(r.method) + " " + r.target);
      std::map<std::string, std::string> headers;
      if (*r.content_type != '\0') headers["Content-Type"] = r.content_type;
      auto answer = c.Request(r.method, r.target, r.body, headers);
      EXPECT_EQ(answer.status, r.fault ? 500 : 401);
      EXPECT_EQ(answer.Header("set-cookie"), "");
      if (std::string(mode) == "dev" && r.fault) {
        EXPECT_EQ(answer.Header("content-type"), "text/html; charset=utf-8");
        EXPECT_NE(answer.body.find("SessionOn"), std::string::npos) << answer.body;
      } else {
        EXPECT_EQ(answer.body, "");
      }
    }
    // The fault line is written before the answer goes out, and whatever the
    // handler wrote comes before it.
    std::string err = server.Stderr();
    EXPECT_EQ(Count(err, "handler fault on /v1/l/login: "), 2u) << err;
    EXPECT_EQ(Count(err, "handler fault on /v1/l/logout: "), 1u) << err;
    EXPECT_EQ(Count(err, "handler fault"), 3u) << err;
    EXPECT_EQ(err.find("does not exist"), std::string::npos) << err;
    EXPECT_EQ(err.find("map["), std::string::npos) << err;
    EXPECT_EQ(server.Stdout().find("Password Matches"), std::string::npos) << server.Stdout();
  }
}

}  // namespace
