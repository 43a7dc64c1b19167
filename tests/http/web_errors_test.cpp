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

// One server process, limited to bodies of this many bytes, serves all the tests here, so each
// test also relies on the server having survived the earlier ones. Well-formed requests go through
// HttpClient's normal calls, while Raw sends exact bytes that such a client would not produce. The
// checks cover the status, the framing headers and whether a connection can be used again after an
// answer.
constexpr int kMaxMemory = 1024;

ServerOptions SmallBodies() {
  ServerOptions o;
  o.app_conf =
      "HTTPPort = {port}\nRunMode = prod\nSessionOn = true\nCopyRequestBody = true\n"
      "AutoRender = false\nMaxMemory = " +
      std::to_string(kMaxMemory) + "\n";
  return o;
}

class WebErrorsTest : public testing::Test {
 protected:
  // The server starts once for the whole suite, so tests must not leave it in a state that others
  // would notice.
  static void SetUpTestSuite() { server_ = new ServerProcess(SmallBodies()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // If the start failed, each test stops here instead of reporting confusing connection errors.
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
  // True for answers that carry the HTML error page, false for those with an empty body.
  bool html;
};

TEST_F(WebErrorsTest, AnswersOfTheWebLayer) {
  const std::string form = "application/x-www-form-urlencoded";
  // A bad escape in the path gives 400, but in the query or in a form body it gives 500. Under
  // /v1/t the session filter answers 401 first, even where no route exists. The last two rows fix
  // the limit as inclusive: 1024 bytes pass and 1025 are refused.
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
    // An empty type in the table means that the header is not sent at all.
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
  // The length in a HEAD answer is that of the body left out, so it must not be 0.
  EXPECT_NE(r.Header("content-length"), "0");
  // The connection stays usable after a HEAD answer.
  EXPECT_EQ(c.Get("/nowhere").status, 404);
  // If the server did send a body after HEAD, its bytes would be taken for the start of the next
  // answer, and this connection could not be used again.
  EXPECT_EQ(c.connections_opened(), 1);
}

TEST_F(WebErrorsTest, DeclaredBodyOverMaxMemoryIs413BeforeItIsSent) {
  HttpClient c(server_->port());
  // Only the head is sent. A server that waited for the 1025 announced bytes would never answer.
  std::string out = c.Raw("POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(kMaxMemory + 1) + "\r\n\r\n");
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // answer begins with that status line.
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
  std::string fits =
      "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n" +
      std::string(size) + "\r\n" + chunk + "\r\n0\r\n\r\n";
  out = c.Raw(fits);
  EXPECT_EQ(out.rfind("HTTP/1.1 200 ", 0), 0u) << out;
}

// A client that writes its whole body before it reads (as httpx does) still
// gets the 413: the server reads and drops the rest instead of resetting the
// connection under it. Sent and read on one socket, the send finishing first.
TEST_F(WebErrorsTest, OversizedUploadWrittenWholeStillReads413) {
  const std::string big(8 << 20, 'x');
  const std::string chunked = [&] {
    std::string b;
    for (int i = 0; i < 128; ++i) b += "10000\r\n" + big.substr(0, 0x10000) + "\r\n";
    return b + "0\r\n\r\n";
  }();
  const std::pair<const char*, std::string> cases[] = {
      {"declared", "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                       std::to_string(big.size()) + "\r\n\r\n" + big},
      {"chunked",
       "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked},
  };
  for (const auto& [name, bytes] : cases) {
    HttpClient c(server_->port());
    std::string out = c.Raw(bytes, 10);
    EXPECT_EQ(out.rfind("HTTP/1.1 413 ", 0), 0u) << name << ": " << out.substr(0, 80);
  }
}

TEST_F(WebErrorsTest, MalformedRequestsAre400Or431) {
  HttpClient c(server_->port());
  const std::pair<std::string, const char*> cases[] = {
      {"GARBAGE\r\n\r\n", "400"},
      {"GET /v1/s/ HTTP/1.x\r\n\r\n", "400"},
      {"GET /v1/s/ HTTP/1.1\r\nNo colon here\r\n\r\n", "400"},
      {"GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
      {"GET /v1/s/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nabcde",
       "400"},
      {"GET /v1/s/ HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", "400"},
      {"POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
      {"GET nohost HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", "431"},
  };
  for (const auto& [bytes, status] : cases) {
    std::string out = c.Raw(bytes);
    EXPECT_EQ(out.substr(0, 13), std::string("HTTP/1.1 ") + status + " ")
        << bytes.substr(0, 60) << "\n--\n"
        << out;
  }
  // Still serving.
  EXPECT_EQ(c.Get("/nowhere").status, 404);
}

// The head of a request is judged before its body is read: Host, and a
// Transfer-Encoding this server can frame the body by. Each refusal closes
// the connection, so bytes after the head are never run as a request of
// their own.
TEST_F(WebErrorsTest, RequestHeadsThatCannotBeTrustedAreRefused) {
  const std::string next = "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n";
  auto post = [](const std::string& fields) {
    return "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
  };
  const struct {
    const char* name;
    std::string head;
    const char* status;
  } cases[] = {
      {"no Host", "GET /v1/s/ HTTP/1.1\r\nAccept: */*\r\n\r\n", "400"},
      {"two Host fields", "GET /v1/s/ HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "400"},
      {"gzip", post("Transfer-Encoding: gzip\r\n"), "501"},
      {"xchunked", post("Transfer-Encoding: xchunked\r\n"), "501"},
      {"identity", post("Transfer-Encoding: identity\r\n"), "501"},
      {"gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n"), "501"},
      {"gzip then chunked fields",
       post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"), "501"},
      {"chunked, identity", post("Transfer-Encoding: chunked, identity\r\n"), "400"},
      {"chunked twice", post("Transfer-Encoding: chunked, chunked\r\n"), "400"},
      {"empty list", post("Transfer-Encoding: ,\r\n"), "400"},
      {"not a token", post("Transfer-Encoding: chun\"ked\"\r\n"), "400"},
      {"broken parameter", post("Transfer-Encoding: gzip;q\r\n"), "400"},
      {"chunked with a parameter", post("Transfer-Encoding: chunked;a=b\r\n"), "400"},
      {"beside Content-Length", post("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n"), "400"},
      {"in HTTP/1.0", "POST /v1/l/logout HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
      {"folded Transfer-Encoding", post("Transfer-Encoding: gzip,\r\n chunked\r\n"), "400"},
      {"folded empty Transfer-Encoding", post("Transfer-Encoding:\r\n\tchunked\r\n"), "400"},
      {"any folded field", "GET /v1/s/ HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", "400"},
  };
  for (const auto& k : cases) {
    HttpClient c(server_->port());
    std::string out = c.Raw(k.head + "0\r\n\r\n" + next);
    EXPECT_EQ(out.substr(0, 13), std::string("HTTP/1.1 ") + k.status + " ") << k.name << "\n"
                                                                            << out;
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << k.name << ": a second answer\n" << out;
  }
  // What passes: one Host (also an empty one), chunked in any case, list
  // elements left empty, HTTP/1.0 without Host.
  const std::string fine[] = {
      "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: "
      "Chunked\r\n\r\n0\r\n\r\n",
      "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: , chunked "
      ",\r\n\r\n0\r\n\r\n",
      "POST /v1/l/logout HTTP/1.1\r\nHost:\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
      "POST /v1/l/logout HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
  };
  for (const auto& bytes : fine) {
    HttpClient c(server_->port());
    std::string out = c.Raw(bytes);
    EXPECT_EQ(out.rfind("HTTP/1.", 0), 0u) << bytes;
    EXPECT_EQ(out.substr(8, 5), " 200 ") << bytes << "\n" << out;
  }
}

// Every answer tells browsers not to guess its type; the table routes'
// answers are not for caches.
TEST_F(WebErrorsTest, AnswersCarryNosniffAndTableAnswersNoStore) {
  HttpClient c(server_->port());
  const struct {
    const char* method;
    const char* target;
    int status;
    bool no_store;
  } cases[] = {
      {"GET", "/nowhere", 404, false},      {"FOO", "/v1/s/", 405, false},
      {"POST", "/v1/l/logout", 200, false}, {"GET", "/v1/t/x", 401, true},
      {"PATCH", "/v1/t/x", 401, true},
  };
  for (const auto& k : cases) {
    auto r = c.Request(k.method, k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << k.method << " " << k.target;
    EXPECT_EQ(r.Header("cache-control"), k.no_store ? "no-store" : "") << k.target;
  }
  std::string refused = c.Raw("GET / HTTP/1.1\r\n\r\n");
  EXPECT_NE(refused.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << refused;
}

}  // namespace
