// A client that sends a whole request and then shuts its sending side has
// gone: its statement is cancelled, and what the handler makes of the
// cancellation is never sent as the request's answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <libpq-fe.h>
#include <gtest/gtest.h>

#include "tests/support/raw_socket.h"
#include "tests/support/service.h"
#include "tests/support/wait.h"

namespace {

int Connect(int port) {
  int fd = testsupport::ConnectLoopback(port);
  EXPECT_GE(fd, 0);
  return fd;
}

using testsupport::Service;

struct Heard {
  std::string bytes;    // what the server sent
  bool closed = false;  // it closed (or reset) the connection
};

// Reads from fd until what came holds text count times (or 30 s pass).
std::string ReadUntil(int fd, const std::string& text, int count) {
  std::string got;
  auto seen = [&] {
    int n = 0;
    for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1)) ++n;
    return n >= count;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  while (!seen() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Sends request on fd, waits for ready (when given), shuts the sending side,
// and reads until the server closes the connection or timeout_s passes.
Heard LeaveAfter(int fd, const std::string& request, const std::function<bool()>& ready,
                 double timeout_s = 30) {
  Heard heard;
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  if (ready) {
    EXPECT_TRUE(testsupport::WaitUntil(ready));
  }
  ::shutdown(fd, SHUT_WR);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(int(timeout_s * 1000));
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      heard.closed = true;
      break;
    }
    heard.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return heard;
}

Heard SendAndLeave(int port, const std::string& request, const std::function<bool()>& ready,
                   double timeout_s = 30) {
  return LeaveAfter(Connect(port), request, ready, timeout_s);
}

std::string Request(const std::string& method, const std::string& target, const std::string& cookie,
                    const std::string& body = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
  if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
  if (!body.empty()) {
    r +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return r + "\r\n" + body;
}

// Whether one statement like that runs on the test's database for another
// session (pg_stat_activity's text, with LIKE's wildcards).
bool Running(Service& s, const std::string& like) {
  return s.db().Scalar(
             "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
             " AND pid <> pg_backend_pid() AND query LIKE '" +
             like + "'") == "1";
}

// Logs ann in and makes items_t (one row) and slowitems, a view of it that
// takes a minute unless cancelled; returns ann's session cookie.
std::string WithSlowItems(Service& s) {
  s.LoggedIn("ann", "pw");
  s.db().Exec(
      "CREATE TABLE items_t (id int); INSERT INTO items_t VALUES (1);"
      "CREATE VIEW slowitems AS SELECT * FROM items_t WHERE (SELECT true FROM pg_sleep(60));");
  return "korvo_session=" + s.client().cookies()["korvo_session"];
}

TEST(Departure, ARequestCancelledForItsClientsDepartureGetsNoAnswer) {
  Service s;
  // Reads that take long unless they are cancelled; a write that waits for
  // a lock held meanwhile.
  const std::string cookie = WithSlowItems(s);
  s.db().Exec("CREATE TABLE w (id serial primary key, label text)");
  std::unique_ptr<PGconn, decltype(&PQfinish)> holder(PQconnectdb(s.db().params().c_str()),
                                                      &PQfinish);
  PQclear(PQexec(holder.get(), "BEGIN"));
  PQclear(PQexec(holder.get(), "LOCK TABLE w IN ACCESS EXCLUSIVE MODE"));

  // The login's read of its account waits too.
  s.db().Exec(
      "ALTER TABLE dbuser RENAME TO dbuser_t;"
      "CREATE VIEW dbuser AS SELECT * FROM dbuser_t WHERE (SELECT true FROM pg_sleep(60))");
  auto running = [&s](const std::string& like) { return [&s, like] { return Running(s, like); }; };

  struct Case {
    const char* name;
    std::string request;
    std::string statement;  // as pg_stat_activity shows it while it runs
  };
  const Case cases[] = {
      {"login", Request("POST", "/v1/l/login", "", R"({"login":"ann","password":"pw"})"),
       "%from dbuser where login=%"},
      {"slow read", Request("GET", "/v1/t/slowitems", cookie), "%from slowitems%"},
      {"write waiting for a lock", Request("PUT", "/v1/t/w", cookie, R"({"label":"x"})"),
       "INSERT INTO w%"},
  };
  for (const Case& c : cases) {
    // Gone while its statement runs, and gone before its handler began.
    for (bool wait_for_statement : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (wait_for_statement ? ", statement running" : ""));
      Heard heard = SendAndLeave(s.server().port(), c.request,
                                 wait_for_statement ? std::function<bool()>(running(c.statement))
                                                    : std::function<bool()>());
      EXPECT_TRUE(heard.closed) << "the connection stayed open";
      EXPECT_EQ(heard.bytes, "") << "an answer was sent";
      EXPECT_TRUE(testsupport::WaitUntil([&] { return !running(c.statement)(); }))
          << "the statement still runs";
    }
  }
  PQclear(PQexec(holder.get(), "ROLLBACK"));
  EXPECT_EQ(s.db().Scalar("SELECT count(*) FROM w"), "0");
  EXPECT_TRUE(s.server().WaitForOutput("client left before its answer"));
  // The service serves on.
  EXPECT_EQ(s.client().Get("/v1/t/items_t").body, R"([{"id":"1"}])");
}

// One connection's requests share one watch: answered requests before do
// not keep it from noticing a client that leaves during a later one.
TEST(Departure, AClientLeavingDuringALaterRequestOfItsConnectionIsNoticed) {
  Service s;
  const std::string cookie = WithSlowItems(s);
  auto slow_running = [&s] { return Running(s, "%from slowitems%"); };
  const std::string quick = Request("GET", "/v1/t/items_t", cookie);
  const std::string answer = R"([{"id":"1"}])";
  // Leaving during the second request, and during the fourth.
  for (int before : {1, 3}) {
    SCOPED_TRACE(std::to_string(before) + " answered before");
    int fd = Connect(s.server().port());
    for (int i = 1; i <= before; ++i) {
      ASSERT_EQ(::send(fd, quick.data(), quick.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(quick.size()));
      std::string got = ReadUntil(fd, answer, 1);
      ASSERT_NE(got.find(answer), std::string::npos) << got;
    }
    Heard heard = LeaveAfter(fd, Request("GET", "/v1/t/slowitems", cookie), slow_running);
    EXPECT_TRUE(heard.closed) << "the connection stayed open";
    EXPECT_EQ(heard.bytes, "") << "an answer was sent";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !slow_running(); }))
        << "the statement still runs";
  }
  // A client that stays gets its answers on the connection as before.
  EXPECT_EQ(s.client().Get("/v1/t/items_t").body, answer);
  EXPECT_EQ(s.client().Get("/v1/t/items_t").body, answer);
}

}  // namespace
