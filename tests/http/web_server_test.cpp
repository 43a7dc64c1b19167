// The server under awkward clients: keep-alive, HTTP/1.0, pipelining,
// garbage, slow and idle connections, and a port that is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::HttpClient;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

// A plain socket that stays open until the object goes away.
class OpenSocket {
 public:
  explicit OpenSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~OpenSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenSocket(OpenSocket&& o) noexcept : fd_(o.fd_), connected_(o.connected_) { o.fd_ = -1; }
  OpenSocket(const OpenSocket&) = delete;

  bool connected() const { return connected_; }
  // Best effort: a short or failed send is ignored. MSG_NOSIGNAL turns a write to a closed
  // connection into an error, where SIGPIPE would end the whole test process.
  void Send(const std::string& bytes) {
    (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// One server process serves all the tests of this fixture, so each test also relies on the earlier
// ones having left it able to answer.
class WebServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerOptions o;
    o.run_mode = "prod";
    server_ = new ServerProcess(o);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server_->started()); }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static ServerProcess* server_;
};

ServerProcess* WebServerTest::server_ = nullptr;

// Even rounds ask for the missing page and odd ones for the guarded path, giving 404, 401, 404,
// 401, 404. The single connection at the end shows that neither error answer closes it.
TEST_F(WebServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  HttpClient c(server_->port());
  for (int i = 0; i < 5; ++i) {
    auto r = c.Get(i % 2 ? "/v1/t/x" : "/nowhere");
    EXPECT_EQ(r.status, i % 2 ? 401 : 404);
  }
  EXPECT_EQ(c.Post("/v1/l/logout", "").status, 200);
  EXPECT_EQ(c.connections_opened(), 1);
}

TEST_F(WebServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  HttpClient c(server_->port());
  std::string out = c.Raw("GET /v1/t/x HTTP/1.0\r\n\r\n", 10);
  EXPECT_EQ(out.rfind("HTTP/1.0 401 ", 0), 0u) << out;

  // Asked to keep the connection: both answers come on it, then it closes.
  out = c.Raw(
      "GET /v1/t/x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
      "GET /nowhere HTTP/1.0\r\n\r\n",
      10);
  EXPECT_EQ(out.rfind("HTTP/1.0 401 ", 0), 0u) << out;
  EXPECT_NE(out.find("HTTP/1.0 404 "), std::string::npos) << out;
}

// The three body bytes stand right before the next request line. Were they not consumed exactly,
// that line would begin with "abcGET". The last request asks for the close that ends the exchange.
TEST_F(WebServerTest, PipelinedRequestsAreAnsweredInOrder) {
  HttpClient c(server_->port());
  std::string out = c.Raw(
      "GET /v1/t/x HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /v1/l/logout HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      10);
  // Each request has a different status, so the position of its status line tells where its answer
  // begins.
  size_t a = out.find("HTTP/1.1 401 ");
  size_t b = out.find("HTTP/1.1 200 ");
  size_t d = out.find("HTTP/1.1 404 ");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  // The order checks need this one first: npos is the largest size_t, so a missing last answer
  // would pass as coming after the second.
  ASSERT_NE(d, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, d);
}

TEST_F(WebServerTest, GarbageAndSlowClientsDoNotHurtOthers) {
  // Lives to the end of the test, so the half-sent requests are still pending when the last client
  // is served.
  std::vector<OpenSocket> slow;
  for (int i = 0; i < 50; ++i) {
    slow.emplace_back(server_->port());
    ASSERT_TRUE(slow.back().connected());
    // Half a request line, the rest never comes.
    slow.back().Send("GET /v1/s");
  }
  HttpClient g(server_->port());
  std::string binary;
  // 37 is odd and so shares no factor with 256: the sequence 0, 37, 74 and so on visits every byte
  // value once per 256 steps, 16 times in all.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 37 % 256);
  // The answers to the three garbage inputs are not looked at; what counts is that the client
  // below is still served.
  g.Raw(binary, 2);
  g.Raw(std::string(100000, '\r'), 2);
  g.Raw("GET / HTTP/1.1\r\n" + std::string(200000, 'x'), 2);

  HttpClient c(server_->port(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(c.Get("/v1/t/x").status, 401);
}

// Requests whose chunk lines or trailers pass what a connection buffers, or
// that make the parser fail inside: each is refused on its own connection.
TEST_F(WebServerTest, OversizedChunkLinesAndTrailersAreRefusedAndServingGoesOn) {
  const std::string head = "POST /v1/s/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"trailer value past the field limit",
       head + "0\r\nX: " + std::string(65534, 'a') + "\r\n\r\n"},
      {"trailers past the buffer", head + "0\r\n" +
                                       [] {
                                         std::string t;
                                         for (int i = 0; i < 20000; ++i)
                                           t += "X" + std::to_string(i) + ": v\r\n";
                                         return t;
                                       }() +
                                       "\r\n"},
      {"chunk extension past the buffer",
       head + "1;" + std::string(300000, 'e') + "\r\na\r\n0\r\n\r\n"},
      {"leading zeros past the buffer", head + std::string(300000, '0') + "1\r\na\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    HttpClient raw(server_->port());
    std::string out = raw.Raw(c.bytes, 10);
    EXPECT_EQ(out.rfind("HTTP/1.1 431", 0), 0u) << c.name << ": " << out.substr(0, 80);
    HttpClient after(server_->port(), 10);
    EXPECT_EQ(after.Get("/nowhere").status, 404) << c.name;
  }
}

TEST_F(WebServerTest, ThousandsOfIdleConnectionsDoNotHurt) {
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  // Raises the soft limit to the hard one, as far as a process may go without privileges. It
  // applies to the test process, which holds the client ends.
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  // Leaves 100 descriptors for other uses: a limit of 1024 gives 924 connections, 2100 or more
  // gives 2000. At 200 or below the count is 0, which also keeps the unsigned subtraction from
  // wrapping.
  const size_t want = std::min<size_t>(2000, rl.rlim_cur > 200 ? rl.rlim_cur - 100 : 0);
  std::vector<OpenSocket> idle;
  idle.reserve(want);
  for (size_t i = 0; i < want; ++i) {
    idle.emplace_back(server_->port());
    ASSERT_TRUE(idle.back().connected()) << i;
  }
  HttpClient c(server_->port(), 10);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.Get("/v1/t/x").status, 401);
  // The server holds them all, not one thread each: a second client also
  // gets through while they stay open.
  HttpClient d(server_->port(), 10);
  EXPECT_EQ(d.Get("/nowhere").status, 404);
}

// Descriptors the process holds now.
size_t OpenDescriptors(pid_t pid) {
  // The error_code overloads keep this from throwing when the process is gone or its directory
  // cannot be read; the result is then 0 or the count so far.
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

TEST(WebServerShortageTest, RunningOutOfDescriptorsDoesNotEndServing) {
  ServerOptions o;
  o.run_mode = "prod";
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  constexpr rlim_t kLimit = 64;
  const rlimit low{kLimit, kLimit};
  // Lowers the limit of the running server from outside. The test process keeps its own, as it has
  // to open 128 sockets itself.
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  {
    // More clients than descriptors: accept(2) fails with EMFILE until some
    // go away; the rest wait in the listen queue.
    std::vector<OpenSocket> flood;
    for (rlim_t i = 0; i < 2 * kLimit; ++i) {
      flood.emplace_back(server.port());
      // Holds for clients that are not accepted yet too, since the kernel completes the handshake
      // for connections in the listen queue.
      ASSERT_TRUE(flood.back().connected()) << i;
    }
    // Has to be reached inside this block: once the flood's sockets close, the shortage passes and
    // the recovery below would prove nothing.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return OpenDescriptors(server.pid()) >= kLimit; }))
        << "the server never ran short";
  }
  // They have all gone: the server takes new clients again.
  HttpClient c(server.port(), 20);
  auto r = c.Get("/nowhere");
  EXPECT_EQ(r.status, 404) << r.error;
  EXPECT_FALSE(server.exit_status().has_value());
}

TEST(WebServerListenTest, TakenPortIsLoggedAsCriticalAndEndsWith1) {
  ServerProcess first;
  ASSERT_TRUE(first.started());
  ServerOptions o;
  o.port = first.port();
  // The first server already answers on this port, so waiting for it would tell nothing about the
  // second.
  o.wait_for_port = false;
  ServerProcess second(o);
  auto status = second.WaitForExit(20);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(second.Stderr().find("[CRIT]"), std::string::npos) << second.Stderr();
  std::string port = std::to_string(first.port());
  EXPECT_NE(second.Stderr().find(port), std::string::npos) << second.Stderr();
  // The first one is unaffected.
  HttpClient c(first.port());
  EXPECT_EQ(c.Get("/nowhere").status, 404);
}

}  // namespace
