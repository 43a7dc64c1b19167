// A session store whose network stops forwarding but keeps its sockets open:
// every guarded request is answered 503 (none hangs for the stall), routes
// that need no session are served, and serving resumes by itself once the
// network forwards again. How soon the 503 comes is measured in
// bench/faults (store-stall), not here.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/service.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/wait.h"

namespace {

using testsupport::HttpClient;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

TEST(SessionStallTest, APausedStoreAnswers503AndServingResumes) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  testsupport::TcpProxy link(std::stoi(testsupport::ParamValue(db.params(), "port")));
  const std::string through =
      testsupport::WithParam(testsupport::StoreParams(db), "port", std::to_string(link.port()));
  ServerOptions o;
  o.app_conf =
      "HTTPPort = {port}\nRunMode = prod\nAutoRender = false\nCopyRequestBody = true\n"
      "SessionOn = true\nSessionStore = postgres\nSessionStoreTimeout = 1s\n"
      "SessionStoreParams = " +
      through + "\n";
  o.paramsdb = db.params();
  ServerProcess s(o);
  ASSERT_TRUE(s.started());
  // A generous read timeout: an answer that does not come shows as 0.
  HttpClient c(s.port(), 60);
  ASSERT_EQ(c.Post("/v1/l/adduser", "username=ann&password=pw", "application/x-www-form-urlencoded")
                .status,
            200);
  ASSERT_EQ(c.Post("/v1/l/login", R"({"login":"ann","password":"pw"})").status, 200);
  ASSERT_EQ(c.Get("/v1/t/dbuser").status, 200);

  link.Pause();
  // The cache may answer until its lease (50 ms) is over; never a 401.
  bool never_401 = true;
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    const int status = c.Get("/v1/t/dbuser").status;
    never_401 = never_401 && status != 401;
    return status == 503;
  }));
  EXPECT_TRUE(never_401);

  // More guarded requests at once than the store has connections, reads and
  // a logout: each is answered, and answered 503.
  constexpr int kClients = 12;
  std::vector<int> statuses(kClients, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      HttpClient one(s.port(), 60);
      one.cookies() = c.cookies();
      statuses[i] = i == 0 ? one.Post("/v1/l/logout", "").status : one.Get("/v1/t/dbuser").status;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(statuses[i], 503) << "client " << i;
  // What needs no session is served all along.
  HttpClient anonymous(s.port(), 60);
  EXPECT_EQ(anonymous.Get("/v1/s/").status, 200);
  // A login is answered too: its failure count and its new session both
  // wait on the store, each within the deadline.
  HttpClient fresh(s.port(), 60);
  EXPECT_EQ(fresh.Post("/v1/l/login", R"({"login":"ann","password":"pw"})").status, 503);

  link.Unpause();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return c.Get("/v1/t/dbuser").status == 200; }));
  // The logout answered 503 may or may not have been done; a new one is.
  EXPECT_EQ(c.Post("/v1/l/logout", "").status, 200);
  EXPECT_EQ(c.Get("/v1/t/dbuser").status, 401);
}

}  // namespace
