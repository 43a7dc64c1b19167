// CORS against the real binary: the headers for the listed origins on every
// kind of answer, their preflight before the filter and the routes, and
// nothing at all for any other origin or without the setting.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/service.h"

namespace {

using testsupport::HttpResponse;
using testsupport::Service;
using testsupport::ServiceOptions;

constexpr char kListed[] = "http://127.0.0.1:3000";

ServiceOptions Listing(const std::string& origins) {
  ServiceOptions o;
  o.app_conf_extra = "CorsOrigins = " + origins + "\n";
  return o;
}

HttpResponse Preflight(testsupport::HttpClient& c, const std::string& target,
                       const std::string& origin) {
  return c.Request("OPTIONS", target, "",
                   {{"Origin", origin},
                    {"Access-Control-Request-Method", "POST"},
                    {"Access-Control-Request-Headers", "content-type"}});
}

void ExpectNoCors(const HttpResponse& r, const std::string& what) {
  for (const char* h : {"Access-Control-Allow-Origin", "Access-Control-Allow-Credentials",
                        "Access-Control-Allow-Methods", "Vary"}) {
    EXPECT_EQ(r.Header(h), "") << what << ": " << h;
  }
}

TEST(Cors, ListedOriginsGetTheHeadersOnEveryAnswer) {
  Service s(Listing(std::string("https://app.example.com ") + kListed));
  s.db().Exec(
      "CREATE TABLE items (id serial primary key, label text);"
      "INSERT INTO items(label) SELECT repeat('x', 50) FROM generate_series(1, 3000)");
  auto anonymous = s.NewClient();
  s.LoggedIn();
  struct Case {
    std::string what;
    HttpResponse r;
    int status;
  };
  std::map<std::string, std::string> from = {{"Origin", kListed}};
  Case cases[] = {
      {"whole answer", s.client().Request("GET", "/v1/s/", "", from), 200},
      {"streamed answer", s.client().Request("GET", "/v1/t/items", "", from), 200},
      {"the filter's 401", anonymous->Request("GET", "/v1/t/items", "", from), 401},
      {"no route", s.client().Request("GET", "/v1/nosuch", "", from), 404},
      {"OPTIONS that is no preflight", s.client().Request("OPTIONS", "/v1/s/", "", from), 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.status, c.status) << c.what;
    EXPECT_EQ(c.r.Header("Access-Control-Allow-Origin"), kListed) << c.what;
    EXPECT_EQ(c.r.Header("Access-Control-Allow-Credentials"), "true") << c.what;
    EXPECT_EQ(c.r.Header("Access-Control-Expose-Headers"), "Content-Range, Preference-Applied")
        << c.what;
    EXPECT_EQ(c.r.Header("Vary"), "Origin") << c.what;
  }
  // A preflight is answered before the filter (no session) and the routes.
  for (const char* target : {"/v1/t/items", "/v1/l/login", "/v1/nosuch"}) {
    auto r = Preflight(*anonymous, target, "https://app.example.com");
    EXPECT_EQ(r.status, 204) << target;
    EXPECT_EQ(r.body, "") << target;
    EXPECT_EQ(r.Header("Content-Length"), "") << target;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "https://app.example.com") << target;
    EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true") << target;
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET, HEAD, POST, PUT, DELETE");
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Accept, Content-Type, Prefer");
    EXPECT_EQ(r.Header("Access-Control-Max-Age"), "600");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Vary"), "Origin");
  }
  // The connection stays usable after a 204.
  EXPECT_EQ(anonymous->Get("/v1/s/").status, 200);
  EXPECT_EQ(anonymous->connections_opened(), 1);
}

TEST(Cors, OtherOriginsGetTodaysAnswers) {
  Service s(Listing(kListed));
  s.LoggedIn();
  const char* others[] = {"http://127.0.0.1:3001",
                          "https://127.0.0.1:3000",
                          "http://127.0.0.1:3000/",
                          "HTTP://127.0.0.1:3000",
                          "http://localhost:3000",
                          "null",
                          ""};
  for (const char* origin : others) {
    auto r = s.client().Request("GET", "/v1/s/", "", {{"Origin", origin}});
    EXPECT_EQ(r.status, 200) << origin;
    ExpectNoCors(r, origin);
    r = Preflight(s.client(), "/v1/l/login", origin);
    EXPECT_EQ(r.status, 404) << origin;
    ExpectNoCors(r, origin);
  }
}

TEST(Cors, WithoutTheSettingNothingChanges) {
  Service s;
  auto r = s.client().Request("GET", "/v1/s/", "", {{"Origin", kListed}});
  EXPECT_EQ(r.status, 200);
  ExpectNoCors(r, "GET");
  r = Preflight(s.client(), "/v1/l/login", kListed);
  EXPECT_EQ(r.status, 404);
  ExpectNoCors(r, "preflight");
}

TEST(Cors, StaticFilesToo) {
  testsupport::ServerOptions o;
  o.app_conf = testsupport::DefaultAppConf(0) + "CorsOrigins = " + kListed + "\n";
  o.app_conf->replace(o.app_conf->find("HTTPPort = 0"), 12, "HTTPPort = {port}");
  o.files["static/x.txt"] = "static text";
  testsupport::ServerProcess server(o);
  ASSERT_TRUE(server.started());
  testsupport::HttpClient c(server.port());
  auto r = c.Request("GET", "/static/x.txt", "", {{"Origin", kListed}});
  EXPECT_EQ(r.body, "static text");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), kListed);
}

TEST(Cors, BadOriginsStopTheStart) {
  for (const char* value : {"*", "http://a.example/", "a.example", "ftp://a.example",
                            "http://a.example/path", "https://"}) {
    testsupport::ServerOptions o;
    o.app_conf = std::string("HTTPPort = {port}\nCorsOrigins = ") + value + "\n";
    o.wait_for_port = false;
    testsupport::ServerProcess server(o);
    auto status = server.WaitForExit(30);
    ASSERT_TRUE(status.has_value()) << value;
    EXPECT_NE(*status, 0) << value;
    EXPECT_NE(server.Stderr().find("CorsOrigins"), std::string::npos) << server.Stderr();
  }
}

}  // namespace
