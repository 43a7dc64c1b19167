// Logins whose clients have gone before their hash runs: the hash is dropped
// from the gate's queue unrun, and no session is stored for them.
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/raw_socket.h"
#include "tests/support/service.h"
#include "tests/support/wait.h"

namespace {

using testsupport::HttpClient;
using testsupport::WaitUntil;

// Well formed, with more memory than a gate of one runner's budget: it runs
// alone, and every hash behind it waits. The tag matches no password. It
// takes about a second in a Release build, far more under sanitizers: the
// waits for its end are generous.
constexpr double kSlowSeconds = 300;
constexpr char kSlowString[] =
    "$argon2id$v=19$m=131072,t=32,p=1$c29tZXNhbHRzb21lc2FsdA$"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

std::string LoginRequest(const std::string& login, const std::string& password) {
  const std::string body = R"({"login":")" + login + R"(","password":")" + password + R"("})";
  return "POST /v1/l/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A connection that has sent its whole request.
int Send(int port, const std::string& request) {
  const int fd = testsupport::ConnectLoopback(port);
  if (fd < 0) return -1;
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  return fd;
}

// Closes with a reset, as a client that gives up does.
void Reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// A gauge of the admin port's /metrics; -1 when it is not there.
double Figure(HttpClient& admin, const std::string& name) {
  const std::string text = admin.Get("/metrics").body;
  const std::string head = "\n" + name + " ";
  const size_t at = text.find(head);
  if (at == std::string::npos) return -1;
  return std::strtod(text.c_str() + at + head.size(), nullptr);
}

// The service on one core: its gate has one runner and the budget of one
// buffer.
std::unique_ptr<testsupport::Service> OnOneCore(int admin_port) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  EXPECT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  testsupport::ServiceOptions o;
  // Twenty logins of one name at once would pass the failure limit.
  o.app_conf_extra = "AdminPort = " + std::to_string(admin_port) +
                     "\nLoginFailuresPerLogin = 0\nLoginFailuresPerAddress = 0\n";
  auto s = std::make_unique<testsupport::Service>(o);
  EXPECT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  return s;
}

std::string AddUserRequest(const std::string& username) {
  const std::string body = "username=" + username + "&password=pw";
  return "POST /v1/l/adduser HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(LoginDeparture, WaitingHashesOfGoneClientsComputeNothingAndStoreNothing) {
  constexpr int kGone = 20;
  const int admin_port = testsupport::FreePort();
  auto s = OnOneCore(admin_port);
  ASSERT_TRUE(s->server().started());
  s->AddUser("ann", "pw");
  s->db().Exec(std::string("INSERT INTO dbuser (login, password) VALUES ('slow', '") + kSlowString +
               "')");
  HttpClient admin(admin_port);
  ASSERT_EQ(Figure(admin, "korvo_sessions_held"), 0);

  struct Case {
    const char* what;
    std::string (*request)(int i);
  };
  const Case cases[] = {
      {"login", [](int) { return LoginRequest("ann", "pw"); }},
      {"adduser", [](int i) { return AddUserRequest("gone" + std::to_string(i)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double started = Figure(admin, "korvo_hash_gate_started");
    const double dropped = Figure(admin, "korvo_hash_gate_dropped");
    ASSERT_GE(started, 1);
    // The slow hash holds the runner while the requests queue behind it.
    std::thread slow([&] {
      HttpClient client(s->server().port(), kSlowSeconds);
      auto r = client.Post("/v1/l/login", R"({"login":"slow","password":"pw"})");
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "null");
    });
    ASSERT_TRUE(WaitUntil([&] { return Figure(admin, "korvo_hash_gate_running") == 1; }));
    std::vector<int> fds;
    for (int i = 0; i < kGone; ++i) {
      fds.push_back(Send(s->server().port(), c.request(i)));
      ASSERT_GE(fds.back(), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return Figure(admin, "korvo_hash_gate_waiting") == kGone; }));
    EXPECT_EQ(Figure(admin, "korvo_hash_gate_running"), 1);
    for (int fd : fds) Reset(fd);

    ASSERT_TRUE(WaitUntil([&] { return Figure(admin, "korvo_hash_gate_waiting") == 0; }));
    EXPECT_EQ(Figure(admin, "korvo_hash_gate_dropped"), dropped + kGone);
    slow.join();
    ASSERT_TRUE(
        WaitUntil([&] { return Figure(admin, "korvo_hash_gate_running") == 0; }, kSlowSeconds));
    // Only the slow hash ran; nothing was stored for the clients that left.
    EXPECT_EQ(Figure(admin, "korvo_hash_gate_started"), started + 1);
    EXPECT_EQ(Figure(admin, "korvo_sessions_held"), 0);
    EXPECT_EQ(s->db().Scalar("SELECT count(*) FROM dbuser"), "2");
  }
  // The service still logs in a client that stays.
  auto c = s->NewClient();
  EXPECT_EQ(c->Post("/v1/l/login", R"({"login":"ann","password":"pw"})").body, R"({"login":"ok"})");
  EXPECT_EQ(Figure(admin, "korvo_sessions_held"), 1);
}

}  // namespace
