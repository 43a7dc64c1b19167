// The wait after a session change holds no worker: with two workers and
// four logouts waiting out a lease recorded by another instance, a request
// that needs a worker is still answered, and every logout is answered once
// its wait is over. The server runs in a child process.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sessions/pg_store.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/service.h"
#include "tests/support/wait.h"
#include "web/dispatch/answer_hold.h"
#include "web/server.h"

namespace {

class SessionController : public web::Controller {
 public:
  void In() {
    Ctx().SessionSet("user_id", "ann");
    Ctx().WriteText(200, "text/plain", "in");
  }
  void Out() {
    Ctx().SessionDelete("user_id");
    Ctx().WriteText(200, "text/plain", "out");
  }
  void Held() { Ctx().WriteText(200, "text/plain", std::to_string(web::AnswersHeld())); }
};

class Child {
 public:
  explicit Child(const std::string& store_params) : port_(testsupport::FreePort()) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    sessions::PgStoreOptions options;
    options.params = store_params;
    options.connections = 2;
    sessions::PgSessionStore store(options);
    web::DispatchSetup setup;
    setup.config.http_addr = "127.0.0.1";
    setup.config.http_port = port_;
    setup.config.run_mode = "prod";
    setup.config.auto_render = false;
    setup.config.session_on = true;
    setup.sessions = &store;
    web::Namespace ns("/x");
    ns.Include(
        {web::Route<SessionController>("S", "In", "/in", "GET", &SessionController::In),
         web::Route<SessionController>("S", "Out", "/out", "GET", &SessionController::Out),
         web::Route<SessionController>("S", "Held", "/held", "GET", &SessionController::Held)});
    setup.router.Add(ns);
    web::ServerLimits limits;
    limits.io_threads = 1;
    limits.worker_threads = 2;
    _exit(web::Serve(setup, limits));
  }
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_;
};

TEST(SessionHoldTest, LogoutsWaitingOutALeaseHoldNoWorker) {
  testsupport::PgDatabase db;
  Child server(testsupport::StoreParams(db));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::PortAccepts(server.port()); }));
  constexpr int kLogouts = 4;  // twice the workers
  std::vector<std::unique_ptr<testsupport::HttpClient>> clients;
  for (int i = 0; i < kLogouts; ++i) {
    clients.push_back(std::make_unique<testsupport::HttpClient>(server.port(), 60));
    ASSERT_EQ(clients.back()->Get("/x/in").status, 200);
    ASSERT_EQ(clients.back()->cookies().count("korvo_session"), 1u);
  }
  // Another instance with a long lease: every change waits it out.
  testsupport::StoreScalar(db,
                           "INSERT INTO korvo_private.korvo_session_lease"
                           " (instance, lease_ms, seen) VALUES ('other', 3000, now())");
  std::vector<int> statuses(kLogouts, -1);
  std::vector<std::thread> logouts;
  for (int i = 0; i < kLogouts; ++i) {
    logouts.emplace_back([&, i] { statuses[i] = clients[i]->Get("/x/out").status; });
  }
  // Answered on a worker while all four logouts wait.
  testsupport::HttpClient probe(server.port(), 60);
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    auto r = probe.Get("/x/held");
    return r.status == 200 && r.body == std::to_string(kLogouts);
  }));
  for (auto& t : logouts) t.join();
  for (int i = 0; i < kLogouts; ++i) EXPECT_EQ(statuses[i], 200) << i;
  EXPECT_EQ(probe.Get("/x/held").body, "0");
}

}  // namespace
