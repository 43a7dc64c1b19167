// The web layer's own answers over a socket: 400, 401 from the filter, 404,
// 405, 413, 431 and 500, and the server going on after each.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::HttpClient;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

constexpr int kMaxMemory = 1024;

ServerOptions SmallBodies() {
  ServerOptions o;
  o.app_conf = "HTTPPort = {port}\nRunMode = prod\nSessionOn = true\nCopyRequestBody = true\n"
               "AutoRender = false\nMaxMemory = " + std::to_string(kMaxMemory) + "\n";
  return o;
}

class WebErrorsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(SmallBodies()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->started()); }

  static ServerProcess* server_;
};

ServerProcess* WebErrorsTest::server_ = nullptr;

struct Case {
  const char* method;
  const char* target;
  std::string body;
  const char* content_type;
  int status;
  bool html;
};

TEST_F(WebErrorsTest, AnswersOfTheWebLayer) {
  const std::string form = "application/x-www-form-urlencoded";
  const Case cases[] = {
      {"GET", "/nowhere", "", "", 404, true},
      {"GET", "/v1", "", "", 404, true},
      {"OPTIONS", "/v1/s/", "", "", 404, true},
      {"POST", "/v1/s/", "", "", 404, true},
      {"FOO", "/v1/s/", "", "", 405, true},
      {"GET", "/v1/%zz", "", "", 400, true},
      {"GET", "/v1/s/%zz", "", "", 400, true},
      {"POST", "/v1/l/logout?a=%zz", "", "", 500, true},
      {"POST", "/v1/l/logout", "a=%zz", "application/x-www-form-urlencoded", 500, true},
      {"GET", "/v1/t/x", "", "", 401, false},
      {"GET", "//v1//t//x", "", "", 401, false},
      {"GET", "/v1/t", "", "", 401, false},
      {"PATCH", "/v1/t/users", "", "", 401, false},
      {"POST", "/v1/l/logout", std::string(kMaxMemory, 'x'), "text/plain", 200, false},
      {"POST", "/v1/l/logout", std::string(kMaxMemory + 1, 'x'), "text/plain", 413, true},
  };
  HttpClient c(server_->port());
  for (const auto& k : cases) {
    std::map<std::string, std::string> headers;
    if (*k.content_type != '\0') headers["Content-Type"] = k.content_type;
    auto r = c.Request(k.method, k.target, k.body, headers);
    std::string what = std::string(k.method) + " " + k.target;
    EXPECT_EQ(r.status, k.status) << what << " " << r.error;
    if (k.html) {
      EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8") << what;
      EXPECT_NE(r.body.find(std::to_string(k.status)), std::string::npos) << what;
    } else {
      EXPECT_EQ(r.body, "") << what;
    }
  }
}

TEST_F(WebErrorsTest, HeadWithoutRouteIs404WithoutBody) {
  HttpClient c(server_->port());
  auto r = c.Request("HEAD", "/v1/s/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  EXPECT_NE(r.Header("content-length"), "0");
  // The connection stays usable after a HEAD answer.
  EXPECT_EQ(c.Get("/nowhere").status, 404);
  EXPECT_EQ(c.connections_opened(), 1);
}

TEST_F(WebErrorsTest, DeclaredBodyOverMaxMemoryIs413BeforeItIsSent) {
  HttpClient c(server_->port());
  std::string out = c.Raw("POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(kMaxMemory + 1) + "\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 413 ", 0), 0u) << out;
}

TEST_F(WebErrorsTest, ChunkedBodyOverMaxMemoryIs413) {
  HttpClient c(server_->port());
  std::string chunk(600, 'a');
  char size[16];
  std::snprintf(size, sizeof size, "%zx", chunk.size());
  std::string req = "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 2; ++i) req += std::string(size) + "\r\n" + chunk + "\r\n";
  req += "0\r\n\r\n";
  std::string out = c.Raw(req);
  EXPECT_EQ(out.rfind("HTTP/1.1 413 ", 0), 0u) << out;

  // One chunk fits.
  std::string fits = "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                     "Connection: close\r\n\r\n" +
                     std::string(size) + "\r\n" + chunk + "\r\n0\r\n\r\n";
  out = c.Raw(fits);
  EXPECT_EQ(out.rfind("HTTP/1.1 200 ", 0), 0u) << out;
}

TEST_F(WebErrorsTest, MalformedRequestsAre400Or431) {
  HttpClient c(server_->port());
  const std::pair<std::string, const char*> cases[] = {
      {"GARBAGE\r\n\r\n", "400"},
      {"GET /v1/s/ HTTP/1.x\r\n\r\n", "400"},
      {"GET /v1/s/ HTTP/1.1\r\nNo colon here\r\n\r\n", "400"},
      {"GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
      {"GET /v1/s/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nabcde", "400"},
      {"GET /v1/s/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
      {"POST /v1/l/logout HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
      {"GET nohost HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", "431"},
  };
  for (const auto& [bytes, status] : cases) {
    std::string out = c.Raw(bytes);
    EXPECT_EQ(out.substr(0, 13), std::string("HTTP/1.1 ") + status + " ")
        << bytes.substr(0, 60) << "\n--\n" << out;
  }
  // Still serving.
  EXPECT_EQ(c.Get("/nowhere").status, 404);
}

}  // namespace
