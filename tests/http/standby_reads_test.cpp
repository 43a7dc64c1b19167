// Reads from streaming standbys (ReadParams) against a real primary with two
// standbys (scripts/pg-standbys.sh; the second one applies the primary's
// writes only after an hour): where reads go, read-your-writes, a standby
// that goes away or lags, and a login right after its account was made.
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/service.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/wait.h"

namespace {

using testsupport::HttpClient;
using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::WaitUntil;

struct Topology {
  std::string dir;
  int primary = 0, standby = 0, delayed = 0;
};

// The topology test.sh started, or nothing (the test is skipped).
std::optional<Topology> FindTopology() {
  const char* dir = std::getenv("KORVO_TEST_REPL_DIR");
  const char* ports = std::getenv("KORVO_TEST_REPL_PORTS");
  if (dir == nullptr || ports == nullptr) return std::nullopt;
  Topology t{dir};
  std::istringstream(ports) >> t.primary >> t.standby >> t.delayed;
  return t;
}

// The app.conf of a deployment, on the port the test picks.
std::string AppConf() {
  return "HTTPPort = {port}\nRunMode = prod\nAutoRender = false\nCopyRequestBody = true\n"
         "SessionOn = true\n";
}

std::string Params(int port) {
  return "host=127.0.0.1 port=" + std::to_string(port) + " user=test dbname=test sslmode=disable";
}

// The one value of sql on the server at port ("" on failure).
std::string Scalar(int port, const std::string& sql) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(Params(port).c_str()), &PQfinish);
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
  if (PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) != 1) return "";
  return PQgetvalue(res.get(), 0, 0);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A name no other test (or earlier run) uses.
std::string Unique(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + std::to_string(::getpid()) + "x" + std::to_string(n++);
}

class StandbyReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = FindTopology();
    if (!t) GTEST_SKIP() << "no standbys: KORVO_TEST_REPL_PORTS is unset (scripts/test.sh sets it)";
    topo_ = *t;
  }

  // korvo-ws on the primary, reading from read_params.
  std::unique_ptr<ServerProcess> Start(const std::string& read_params,
                                       const std::string& extra = "") {
    admin_port_ = testsupport::FreePort();
    ServerOptions o;
    o.paramsdb = Params(topo_.primary);
    o.app_conf = AppConf() + "\nAdminPort = " + std::to_string(admin_port_) +
                 "\nReadParams = " + read_params + "\n" + extra;
    return std::make_unique<ServerProcess>(o);
  }

  // The standby's serving gauge on the admin port ("" while not shown).
  std::string Serving(int standby_port) {
    HttpClient admin(admin_port_);
    std::string metrics = admin.Get("/metrics").body;
    std::string key =
        "korvo_standby_serving{standby=\"127.0.0.1:" + std::to_string(standby_port) + "\"} ";
    size_t at = metrics.find(key);
    return at == std::string::npos ? "" : metrics.substr(at + key.size(), 1);
  }

  void LogIn(HttpClient& c, int port) {
    std::string login = Unique("reader");
    ASSERT_EQ(c.Post("/v1/l/adduser", "username=" + login + "&password=pw",
                     "application/x-www-form-urlencoded")
                  .status,
              200);
    auto r = c.Post("/v1/l/login", R"({"login":")" + login + R"(","password":"pw"})");
    ASSERT_EQ(r.body, R"({"login":"ok"})");
    (void)port;
  }

  Topology topo_;
  int admin_port_ = 0;
};

TEST_F(StandbyReadsTest, ReadsRunOnTheStandbyAndNotOnThePrimary) {
  auto server = Start(Params(topo_.standby));
  ASSERT_TRUE(server->started());
  ASSERT_TRUE(WaitUntil([&] { return Serving(topo_.standby) == "1"; }));
  HttpClient c(server->port());
  LogIn(c, server->port());
  const std::string marker = Unique("marker");
  auto r = c.Get("/v1/t/repl_items/id/'" + marker + "'='" + marker + "'");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(WaitUntil([&] {
    return FileText(topo_.dir + "/standby1/server.log").find(marker) != std::string::npos;
  }));
  EXPECT_EQ(FileText(topo_.dir + "/primary/server.log").find(marker), std::string::npos);
  // The schema routes too.
  EXPECT_NE(c.Get("/v1/s/").body.find("repl_items"), std::string::npos);
  EXPECT_NE(c.Get("/v1/s/repl_items").body.find("label"), std::string::npos);
}

TEST_F(StandbyReadsTest, AWriterReadsItsWritesWhileOthersSeeTheDelayedStandby) {
  // The delayed standby serves (its lag is allowed), but replays nothing of
  // what this test writes: the writer must wait or fall back to paramsdb.
  auto server = Start(Params(topo_.delayed), "ReadMaxLag = 24h\nReadWait = 5ms\n");
  ASSERT_TRUE(server->started());
  ASSERT_TRUE(WaitUntil([&] { return Serving(topo_.delayed) == "1"; }));
  HttpClient writer(server->port()), other(server->port());
  LogIn(writer, server->port());
  LogIn(other, server->port());
  for (int round = 0; round < 200; ++round) {
    const std::string label = Unique("rw");
    auto put = writer.Request("PUT", "/v1/t/repl_items", R"({"label":")" + label + R"("})");
    ASSERT_EQ(put.status, 200) << put.body;
    const std::string read = "/v1/t/repl_items/label/label='" + label + "'";
    auto mine = writer.Get(read);
    ASSERT_EQ(mine.status, 200);
    ASSERT_EQ(mine.body, R"([{"label":")" + label + R"("}])") << "round " << round;
    if (round % 50 == 0) {
      // One who never wrote reads the standby, which has not replayed it.
      EXPECT_EQ(other.Get(read).body, "null") << "round " << round;
    }
  }
}

TEST_F(StandbyReadsTest, AStandbyThatGoesAwayCostsNoFailedRead) {
  testsupport::TcpProxy proxy(topo_.standby);
  auto server = Start("host=127.0.0.1 port=" + std::to_string(proxy.port()) +
                      " user=test dbname=test sslmode=disable");
  ASSERT_TRUE(server->started());
  ASSERT_TRUE(WaitUntil([&] { return Serving(proxy.port()) == "1"; }));
  HttpClient c(server->port());
  LogIn(c, server->port());
  auto read = [&] { return c.Get("/v1/t/repl_items/id/id=-1"); };
  ASSERT_EQ(read().body, "null");
  proxy.Cut();
  for (int i = 0; i < 20; ++i) {
    auto r = read();
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.body, "null");
  }
  EXPECT_TRUE(WaitUntil([&] { return Serving(proxy.port()) == "0"; }));
  proxy.Resume();
  ASSERT_TRUE(WaitUntil([&] { return Serving(proxy.port()) == "1"; }));
  ASSERT_EQ(read().body, "null");
  // One line for each change of state, none for each read.
  ASSERT_TRUE(server->WaitForOutput("serves reads again"));
  std::string log = server->Stderr();
  size_t downs = 0;
  for (size_t at = log.find("serves no reads"); at != std::string::npos;
       at = log.find("serves no reads", at + 1)) {
    ++downs;
  }
  EXPECT_EQ(downs, 1u) << log;
}

TEST_F(StandbyReadsTest, AStandbyLaggingPastTheBoundServesNoReads) {
  auto server = Start(Params(topo_.delayed), "ReadMaxLag = 1s\n");
  ASSERT_TRUE(server->started());
  HttpClient c(server->port());
  LogIn(c, server->port());
  // Written behind the service's back: no session waits for it.
  const std::string label = Unique("lag");
  ASSERT_EQ(Scalar(topo_.primary,
                   "INSERT INTO repl_items(label) VALUES ('" + label + "') RETURNING 'ok'"),
            "ok");
  ASSERT_TRUE(WaitUntil([&] { return Serving(topo_.delayed) == "0"; }));
  EXPECT_EQ(c.Get("/v1/t/repl_items/label/label='" + label + "'").body,
            R"([{"label":")" + label + R"("}])");
  HttpClient admin(admin_port_);
  EXPECT_NE(admin.Get("/ready").body.find(":" + std::to_string(topo_.delayed) + ": not serving"),
            std::string::npos);
}

TEST_F(StandbyReadsTest, ALoginRightAfterItsAccountWasMadeSucceeds) {
  auto server = Start(Params(topo_.delayed), "ReadMaxLag = 24h\n");
  ASSERT_TRUE(server->started());
  for (int i = 0; i < 5; ++i) {
    HttpClient c(server->port());
    LogIn(c, server->port());
  }
}

TEST(StandbyParamsTest, BadReadParamsStopTheStartWithAClearLine) {
  ServerOptions o;
  o.app_conf = AppConf() + "\nReadParams = host=a,b port=1,2,3\n";
  o.wait_for_port = false;
  ServerProcess server(o);
  auto status = server.WaitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(server.Stderr().find("ReadParams: port names 3 entries for 2 hosts"), std::string::npos)
      << server.Stderr();
}

}  // namespace
