// Stopping with SIGTERM: requests in flight finish, idle keep-alive
// connections are closed, the process ends with status 0; a second signal
// ends it at once.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "tests/support/service.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpClient;
using testsupport::HttpResponse;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

// A read that keeps its worker (and its connection) busy for that long.
std::string SlowRead(int seconds) {
  return "/v1/t/dbuser/id/id%20IN%20(SELECT%201%20FROM%20pg_sleep(" + std::to_string(seconds) +
         "))";
}

// Waits until the database is running the slow read: then it is in flight.
void WaitUntilSleeping(const PgDatabase& db) {
  const std::string q =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
      " AND query LIKE '%pg_sleep(%' AND pid <> pg_backend_pid()";
  ASSERT_TRUE(testsupport::WaitUntil([&] { return db.Scalar(q) != "0"; }));
}

class GracefulStopTest : public testing::Test {
 protected:
  void SetUp() override {
    db_.Exec(testsupport::kDbuserTable);
    ServerOptions o;
    // Far longer than the test waits: the stop must not need the timeout.
    o.app_conf = testsupport::DefaultAppConf(0, "prod") + "ShutdownTimeout = 120\n";
    o.app_conf->replace(o.app_conf->find("HTTPPort = 0"), 12, "HTTPPort = {port}");
    o.paramsdb = db_.params();
    server_ = std::make_unique<ServerProcess>(o);
    ASSERT_TRUE(server_->started());
    HttpClient c(server_->port());
    ASSERT_EQ(
        c.Post("/v1/l/adduser", "username=ann&password=pw", "application/x-www-form-urlencoded")
            .status,
        200);
    client_ = std::make_unique<HttpClient>(server_->port());
    ASSERT_EQ(client_->Post("/v1/l/login", R"({"login":"ann","password":"pw"})").status, 200);
  }

  PgDatabase db_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(GracefulStopTest, ARequestInFlightFinishesAndTheProcessExits0) {
  // An idle keep-alive connection must not hold the stop up.
  HttpClient idle(server_->port());
  ASSERT_EQ(idle.Get("/v1/s/").status, 200);

  HttpResponse slow;
  std::thread t([&] { slow = client_->Get(SlowRead(2)); });
  WaitUntilSleeping(db_);
  ::kill(server_->pid(), SIGTERM);
  t.join();
  EXPECT_EQ(slow.status, 200) << slow.error;
  EXPECT_EQ(slow.body, R"([{"id":"1"}])");
  EXPECT_EQ(slow.Header("connection"), "close");
  EXPECT_EQ(server_->WaitForExit(60), 0) << server_->Stderr();
  EXPECT_FALSE(testsupport::PortAccepts(server_->port()));
}

TEST_F(GracefulStopTest, NewConnectionsAreRefusedWhileStopping) {
  HttpResponse slow;
  std::thread t([&] { slow = client_->Get(SlowRead(3)); });
  WaitUntilSleeping(db_);
  ::kill(server_->pid(), SIGTERM);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::PortAccepts(server_->port()); }));
  t.join();
  EXPECT_EQ(slow.status, 200) << slow.error;
  EXPECT_EQ(server_->WaitForExit(60), 0);
}

TEST_F(GracefulStopTest, ASecondSignalEndsAtOnce) {
  std::thread t([&] { (void)client_->Get(SlowRead(60)); });
  WaitUntilSleeping(db_);
  ::kill(server_->pid(), SIGTERM);
  ASSERT_TRUE(server_->WaitForOutput("stopping"));
  ::kill(server_->pid(), SIGINT);
  // Long before the slow read could have finished.
  EXPECT_EQ(server_->WaitForExit(30), 1);
  t.join();
}

}  // namespace
