// The admin listener: off by default, /live, /ready with its two checks,
// and /metrics as promtool reads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/service.h"
#include "tests/support/tcp_proxy.h"

namespace {

using testsupport::HttpClient;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

// The API port comes from server->port(); admin_port is the second port of the same process.
struct Admin {
  std::unique_ptr<ServerProcess> server;
  int admin_port = 0;
};

Admin StartWithAdmin(const std::string& paramsdb, const std::string& extra = "") {
  Admin a;
  a.admin_port = testsupport::FreePort();
  ServerOptions o;
  o.app_conf =
      "HTTPPort = {port}\nRunMode = prod\nAutoRender = false\n"
      "CopyRequestBody = true\nSessionOn = true\nAdminPort = " +
      std::to_string(a.admin_port) + "\n" + extra;
  o.paramsdb = paramsdb;
  a.server = std::make_unique<ServerProcess>(o);
  return a;
}

// A connection that sends a request's first bytes and then nothing more.
class Stalled {
 public:
  explicit Stalled(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      (void)!::send(fd_, "GET /re", 7, MSG_NOSIGNAL);
    }
  }
  ~Stalled() { ::close(fd_); }
  Stalled(const Stalled&) = delete;
  Stalled& operator=(const Stalled&) = delete;

 private:
  int fd_;
};

// promtool's verdict on a metrics text: "" when it passes.
std::string Promtool(const std::string& text) {
  const std::string path = testing::TempDir() + "/metrics.txt";
  FILE* f = fopen(path.c_str(), "w");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  // Sending stderr into the pipe as well puts promtool's complaints into the failing test's
  // message.
  const std::string cmd = "promtool check metrics < " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The status is 0 only when the shell command exits normally with 0. Where promtool is not
  // installed the shell exits with 127, so the check fails instead of passing unnoticed.
  int status = pclose(p);
  return status == 0 ? "" : "promtool failed: " + out;
}

TEST(AdminTest, OffByDefaultAndTheApiKeepsItsRoutes) {
  testsupport::Service s;
  EXPECT_EQ(s.server().Stderr().find("admin listener"), std::string::npos);
  // These paths are asked on the API port, where they must stay unknown routes.
  for (const char* path : {"/live", "/ready", "/metrics"}) {
    EXPECT_EQ(s.client().Get(path).status, 404) << path;
  }
}

TEST(AdminTest, LiveReadyAndMetrics) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  Admin a = StartWithAdmin(db.params());
  ASSERT_TRUE(a.server->started());
  HttpClient api(a.server->port());
  // These three requests are the ones the figures below count: one 200, one 401 for want of a
  // login, and one 404 for an unknown path.
  ASSERT_EQ(api.Get("/v1/s/").status, 200);
  ASSERT_EQ(api.Get("/v1/t/dbuser").status, 401);
  ASSERT_EQ(api.Get("/nowhere").status, 404);

  HttpClient admin(a.admin_port);
  auto live = admin.Get("/live");
  EXPECT_EQ(live.status, 200);
  auto ready = admin.Get("/ready");
  EXPECT_EQ(ready.status, 200) << ready.body;
  // The path exists but takes no POST, hence 405 and not 404. The next line checks that API routes
  // are not served on the admin port.
  EXPECT_EQ(admin.Request("POST", "/live").status, 405);
  EXPECT_EQ(admin.Get("/v1/s/").status, 404);

  auto m = admin.Get("/metrics");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(Promtool(m.body), "");
  // Routes are counted by pattern, not by path: /v1/t/dbuser appears under /v1/t/:table and
  // /nowhere under "none". The duration count stays 3 although four admin requests came before the
  // scrape, so admin requests must not be counted.
  for (const char* line : {
           R"(korvo_http_requests_total{route="/v1/s",method="GET",status="200"} 1)",
           R"(korvo_http_requests_total{route="/v1/t/:table",method="GET",status="401"} 1)",
           R"(korvo_http_requests_total{route="none",method="GET",status="404"} 1)",
           "korvo_http_request_duration_seconds_count 3",
           "korvo_http_requests_in_flight 0",
           "korvo_sessions_held 0",
           "korvo_hash_gate_running 0",
           "korvo_hash_gate_waiting 0",
           "korvo_body_budget_bytes_in_use 0",
       }) {
    // The added newline makes the value match to its end: without it, "count 3" would also be
    // found in "count 30".
    EXPECT_NE(m.body.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << m.body;
  }
  // Every connect counts: GET /v1/s/ and the readiness check at least (and
  // whatever start-up itself asked of the database).
  std::smatch connects;
  ASSERT_TRUE(std::regex_search(m.body, connects,
                                std::regex("\nkorvo_db_connect_duration_seconds_count (\\d+)\n")));
  EXPECT_GE(std::stoi(connects[1]), 2);
}

TEST(AdminTest, ReadyIs503WhenTheDatabaseCannotBeReached) {
  // The port was just found free, so nothing is expected to listen there and the connect fails.
  const std::string nowhere = "host=127.0.0.1 port=" + std::to_string(testsupport::FreePort()) +
                              " user=test dbname=test sslmode=disable";
  Admin a = StartWithAdmin(nowhere);
  ASSERT_TRUE(a.server->started());
  HttpClient admin(a.admin_port);
  auto ready = admin.Get("/ready");
  EXPECT_EQ(ready.status, 503);
  // rfind with position 0 matches only at the start, so the body has to begin with the name of the
  // failed check.
  EXPECT_EQ(ready.body.rfind("database: ", 0), 0u) << ready.body;
  EXPECT_EQ(admin.Get("/live").status, 200);
}

TEST(AdminTest, ReadyFollowsThePostgresSessionStore) {
  PgDatabase db;
  testsupport::TcpProxy link(std::stoi(testsupport::ParamValue(db.params(), "port")));
  const std::string through =
      testsupport::WithParam(testsupport::StoreParams(db), "port", std::to_string(link.port()));
  Admin a = StartWithAdmin(db.params(),
                           "SessionStore = postgres\nSessionStoreParams = " + through + "\n");
  ASSERT_TRUE(a.server->started());
  HttpClient admin(a.admin_port);
  EXPECT_EQ(admin.Get("/ready").status, 200);
  link.Cut();
  auto down = admin.Get("/ready");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body.rfind("session store: ", 0), 0u) << down.body;
  link.Resume();
  EXPECT_EQ(admin.Get("/ready").status, 200);
  // The postgres store does not count its sessions for the figures.
  EXPECT_EQ(admin.Get("/metrics").body.find("korvo_sessions_held"), std::string::npos);
}

// Clients that connect and stall hold no slot a health check needs: more
// of them than the listener keeps are open while each route answers.
TEST(AdminTest, AnswersWhileSlowClientsHoldEverySlot) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  Admin a = StartWithAdmin(db.params());
  ASSERT_TRUE(a.server->started());
  const struct {
    const char* path;
    int status;
  } cases[] = {{"/ready", 200}, {"/live", 200}, {"/metrics", 200}, {"/nowhere", 404}};
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<Stalled>> slow;
    for (int i = 0; i < 40; ++i) slow.push_back(std::make_unique<Stalled>(a.admin_port));
    HttpClient admin(a.admin_port, 10);
    auto r = admin.Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.error;
  }
}

}  // namespace
