// Limits of the server (read timeouts, the body budget shared by all
// connections), set small: a server of its own runs in a child process,
// since Serve only returns when accepting fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

#include "tests/support/server_process.h"
#include "web/server.h"

namespace {

using std::chrono::milliseconds;

class ChildServer {
 public:
  explicit ChildServer(const web::ServerLimits& limits) {
    port_ = testsupport::FreePort();
    pid_ = ::fork();
    if (pid_ == 0) {
      web::DispatchSetup setup;
      setup.config.http_addr = "127.0.0.1";
      setup.config.http_port = port_;
      setup.config.run_mode = "prod";
      _exit(web::Serve(setup, limits));
    }
  }
  ~ChildServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

int Connect(int port) {
  int fd = -1;
  testsupport::WaitUntil(
      [&] {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
        ::close(fd);
        fd = -1;
        return false;
      },
      5);
  return fd;
}

// Reads until the server closes the connection (true) or limit passes.
bool ClosedByServer(int fd, std::string& got, milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    got.append(buf, static_cast<size_t>(n));
  }
  return false;
}

web::ServerLimits Short() {
  web::ServerLimits l;
  l.request_timeout = milliseconds(300);
  l.idle_timeout = milliseconds(600);
  l.io_threads = 2;
  l.worker_threads = 2;
  return l;
}

TEST(WebTimeoutsTest, SilentConnectionIsClosed) {
  ChildServer server(Short());
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  std::string got;
  EXPECT_TRUE(ClosedByServer(fd, got, milliseconds(10000)));
  EXPECT_EQ(got, "");
  ::close(fd);
}

TEST(WebTimeoutsTest, RequestTricklingInIsCutOff) {
  ChildServer server(Short());
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  // One byte every 50 ms keeps the line busy but never completes in time.
  std::string line = "GET /x HTTP/1.1\r\nX-Slow: " + std::string(400, 'a');
  bool closed = false;
  std::string got;
  for (char ch : line) {
    if (::send(fd, &ch, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      closed = ClosedByServer(fd, got, milliseconds(1000));
      if (closed) break;
    }
  }
  EXPECT_TRUE(closed);
  ::close(fd);
}

TEST(WebTimeoutsTest, IdleKeepAliveConnectionIsClosedAfterItsAnswer) {
  ChildServer server(Short());
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  EXPECT_TRUE(ClosedByServer(fd, got, milliseconds(10000)));
  EXPECT_EQ(got.rfind("HTTP/1.1 404 ", 0), 0u) << got;
  ::close(fd);
}

void SendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// The first status line the server sends on fd.
std::string StatusLine(int fd) {
  std::string got;
  ClosedByServer(fd, got, milliseconds(3000));
  return got.substr(0, got.find("\r\n"));
}

TEST(WebTimeoutsTest, BodiesTogetherStayWithinTheBudget) {
  web::ServerLimits limits;
  limits.body_budget = 1000;
  ChildServer server(limits);
  // A declared length alone holds nothing: E declares 800 bytes and sends
  // none, yet 900 bytes of F fit.
  int e = Connect(server.port());
  ASSERT_GE(e, 0);
  SendAll(e, "PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 800\r\n\r\n");
  int f = Connect(server.port());
  SendAll(f, "PUT /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 900\r\n\r\n" +
                 std::string(900, 'f'));
  EXPECT_EQ(StatusLine(f), "HTTP/1.1 404 Not Found");
  ::close(f);
  ::close(e);

  // A holds 790 of the 1000 bytes while the rest of its body is missing.
  // Until the server has taken A's bytes B may still fit, and while a B is
  // held A may be refused (then A starts again): ask until B does not fit,
  // which only A's bytes can cause.
  const std::string a_head = "PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 800\r\n\r\n";
  int a = -1;
  std::string b_status;
  testsupport::WaitUntil([&] {
    pollfd p{a, POLLIN, 0};
    if (a < 0 || ::poll(&p, 1, 0) > 0) {
      if (a >= 0) ::close(a);
      a = Connect(server.port());
      if (a < 0) return false;
      SendAll(a, a_head + std::string(790, 'a'));
    }
    int b = Connect(server.port());
    SendAll(b, "PUT /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 300\r\n\r\n" +
                   std::string(300, 'b'));
    b_status = StatusLine(b);
    ::close(b);
    return b_status.find(" 503 ") != std::string::npos;
  });
  ASSERT_GE(a, 0);
  EXPECT_EQ(b_status, "HTTP/1.1 503 Service Unavailable");

  int c = Connect(server.port());
  SendAll(c,
          "PUT /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
          "64\r\n" +
              std::string(100, 'c') +
              "\r\n"
              "c8\r\n" +
              std::string(200, 'c') + "\r\n0\r\n\r\n");
  EXPECT_EQ(StatusLine(c), "HTTP/1.1 503 Service Unavailable");
  ::close(c);

  // Once A is done the budget is free again.
  SendAll(a, std::string(10, 'a'));
  EXPECT_EQ(StatusLine(a), "HTTP/1.1 404 Not Found");
  ::close(a);
  int d = Connect(server.port());
  SendAll(d, "PUT /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 900\r\n\r\n" +
                 std::string(900, 'd'));
  EXPECT_EQ(StatusLine(d), "HTTP/1.1 404 Not Found");
  ::close(d);
}

}  // namespace
