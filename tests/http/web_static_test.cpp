// Static directories over HTTP: /static always, /swagger with listings only
// in run mode "dev".
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::HttpClient;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

ServerOptions WithFiles(const std::string& run_mode, bool swagger_index) {
  ServerOptions o;
  o.run_mode = run_mode;
  o.files["static/x.txt"] = "static text";
  o.files["static/css/site.css"] = "body {}";
  o.files["swagger/swagger.json"] = "{}";
  if (swagger_index) o.files["swagger/index.html"] = "<p>swagger ui</p>";
  return o;
}

TEST(WebStaticTest, StaticFilesAreServedInEveryRunMode) {
  for (const char* mode : {"prod", "dev"}) {
    ServerProcess server(WithFiles(mode, false));
    ASSERT_TRUE(server.started());
    HttpClient c(server.port());
    auto r = c.Get("/static/x.txt");
    EXPECT_EQ(r.status, 200) << mode;
    EXPECT_EQ(r.body, "static text") << mode;
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("content-length"), "11");

    r = c.Request("HEAD", "//static//x.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("content-length"), "11");

    EXPECT_EQ(c.Get("/static/css/site.css").Header("content-type"), "text/css; charset=utf-8");
    // Only GET and HEAD read files; everything else goes to routing.
    EXPECT_EQ(c.Request("POST", "/static/x.txt").status, 404);
    // Missing files and escapes fall through to routing, which has nothing.
    EXPECT_EQ(c.Get("/static/missing.txt").status, 404);
    EXPECT_EQ(c.Get("/static/../conf/app.conf").status, 404);
    EXPECT_EQ(c.Get("/static/%2e%2e/conf/app.conf").status, 404);
    EXPECT_EQ(c.Get("/static/..%2fconf%2fapp.conf").status, 404);
  }
}

TEST(WebStaticTest, SwaggerInDevListsItsFolder) {
  ServerProcess server(WithFiles("dev", false));
  ASSERT_TRUE(server.started());
  HttpClient c(server.port());
  auto r = c.Get("/swagger/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("href=\"/swagger/swagger.json\""), std::string::npos) << r.body;
  EXPECT_EQ(c.Get("/swagger/swagger.json").body, "{}");
  // Listings are on for /static too in dev.
  EXPECT_NE(c.Get("/static/").body.find("x.txt"), std::string::npos);
}

TEST(WebStaticTest, SwaggerInDevAnswersItsIndexPage) {
  ServerProcess server(WithFiles("dev", true));
  ASSERT_TRUE(server.started());
  HttpClient c(server.port());
  for (const char* target : {"/swagger", "/swagger/", "/swagger/index.html"}) {
    auto r = c.Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "<p>swagger ui</p>") << target;
  }
}

TEST(WebStaticTest, NoSwaggerOutsideDev) {
  for (const char* mode : {"prod", "Dev"}) {
    ServerProcess server(WithFiles(mode, true));
    ASSERT_TRUE(server.started());
    HttpClient c(server.port());
    EXPECT_EQ(c.Get("/swagger/").status, 404) << mode;
    EXPECT_EQ(c.Get("/swagger/swagger.json").status, 404) << mode;
    // A folder without index.html and without listings is 404 as well.
    EXPECT_EQ(c.Get("/static/").status, 404) << mode;
  }
}

}  // namespace
