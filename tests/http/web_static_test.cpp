// Static directories over HTTP: /static always, /swagger with listings only
// in run mode "dev".
#include <map>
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

// Files go from disk in pieces, and a single byte range answers 206 (or 416
// past the end), as static servers do; what this server does not take (several
// ranges, another unit, a malformed value, an If-Range it cannot match) gets
// the whole file.
TEST(WebStaticTest, FilesAreSentWholeOrByOneByteRange) {
  ServerOptions o;
  o.run_mode = "prod";
  o.files["static/digits.txt"] = "0123456789";
  std::string big;
  for (int i = 0; big.size() < (3u << 20) + 7; ++i) big += std::to_string(i) + ",";
  o.files["static/big.bin"] = big;
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  HttpClient c(server.port());

  const struct {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-4", 206, "6789", "bytes 6-9/10"},
      {"bytes=-40", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"Bytes=2-2", 206, "2", "bytes 2-2/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
      {"bytes=5-2", 200, "0123456789", ""},
      {"bytes=a-b", 200, "0123456789", ""},
      {"lines=1-2", 200, "0123456789", ""},
  };
  for (const auto& k : cases) {
    std::map<std::string, std::string> h;
    if (*k.range != '\0') h["Range"] = k.range;
    auto r = c.Request("GET", "/static/digits.txt", "", h);
    EXPECT_EQ(r.status, k.status) << k.range;
    EXPECT_EQ(r.body, k.body) << k.range;
    EXPECT_EQ(r.Header("content-range"), k.content_range) << k.range;
    EXPECT_EQ(r.Header("accept-ranges"), "bytes") << k.range;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << k.range;
  }
  auto conditional =
      c.Request("GET", "/static/digits.txt", "", {{"Range", "bytes=0-3"}, {"If-Range", "\"x\""}});
  EXPECT_EQ(conditional.status, 200);
  EXPECT_EQ(conditional.body, "0123456789");
  auto head = c.Request("HEAD", "/static/digits.txt", "", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.Header("content-length"), "4");
  EXPECT_EQ(head.body, "");

  // Larger than one piece, whole and from the middle, on the same connection.
  auto whole = c.Get("/static/big.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == big) << whole.body.size() << " bytes of " << big.size();
  auto part = c.Request("GET", "/static/big.bin", "", {{"Range", "bytes=100000-2200000"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == big.substr(100000, 2100001)) << part.body.size();
  EXPECT_EQ(c.connections_opened(), 1);
}

}  // namespace
