// Two instances sharing the store with different SessionCache values (0 and
// 50 ms): a logout through the one without a cache must hold at once on
// the one that caches, so no read that starts after the logout was
// answered is answered 200, round after round.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/service.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::HttpClient;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

std::unique_ptr<ServerProcess> Start(const PgDatabase& db, const std::string& cache,
                                     int admin_port) {
  ServerOptions o;
  o.app_conf =
      "HTTPPort = {port}\nRunMode = prod\nAutoRender = false\nCopyRequestBody = true\n"
      "SessionOn = true\nSessionStore = postgres\nSessionCache = " +
      cache + "\nAdminPort = " + std::to_string(admin_port) +
      "\nSessionStoreParams = " + testsupport::StoreParams(db) + "\n";
  o.paramsdb = db.params();
  return std::make_unique<ServerProcess>(o);
}

struct Read {
  Clock::time_point started;
  int status;
};

TEST(SessionRaceTest, ALogoutOnAnInstanceWithoutCacheHoldsOnOneWithACache) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  const int admin_b = testsupport::FreePort();
  auto a = Start(db, "0", testsupport::FreePort());
  auto b = Start(db, "50ms", admin_b);
  ASSERT_TRUE(a->started() && b->started());
  // b's cache answers from here on.
  HttpClient admin(admin_b);
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return admin.Get("/metrics").body.find("korvo_session_cache_leased 1") != std::string::npos;
  }));
  HttpClient on_a(a->port());
  ASSERT_EQ(
      on_a.Post("/v1/l/adduser", "username=ann&password=pw", "application/x-www-form-urlencoded")
          .status,
      200);

  constexpr int kRounds = 60;
  constexpr int kReaders = 4;
  int stale = 0, cached_before = 0;
  for (int round = 0; round < kRounds; ++round) {
    on_a.ClearCookies();
    ASSERT_EQ(on_a.Post("/v1/l/login", R"({"login":"ann","password":"pw"})").status, 200);
    std::vector<std::unique_ptr<HttpClient>> on_b;
    for (int i = 0; i < kReaders; ++i) {
      on_b.push_back(std::make_unique<HttpClient>(b->port()));
      on_b.back()->cookies() = on_a.cookies();
      ASSERT_EQ(on_b.back()->Get("/v1/t/dbuser").status, 200);  // in b's cache by now
    }
    std::atomic<bool> logged_out{false};
    std::atomic<Clock::rep> answered_at{0};
    std::mutex mu;
    std::vector<Read> reads;
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&, i] {
        // Reads through b until a few have started after the logout answered.
        for (int after = 0; after < 5;) {
          const Clock::time_point started = Clock::now();
          if (logged_out && started.time_since_epoch().count() >= answered_at) ++after;
          const int status = on_b[i]->Get("/v1/t/dbuser").status;
          std::lock_guard lock(mu);
          reads.push_back({started, status});
        }
      });
    }
    ASSERT_EQ(on_a.Post("/v1/l/logout", "").status, 200);
    answered_at = Clock::now().time_since_epoch().count();
    logged_out = true;
    for (auto& t : readers) t.join();
    const Clock::time_point answered{Clock::duration(answered_at.load())};
    for (const Read& r : reads) {
      if (r.started >= answered && r.status == 200) ++stale;
      if (r.started < answered && r.status == 200) ++cached_before;
    }
  }
  EXPECT_EQ(stale, 0) << "reads answered 200 after the logout, over " << kRounds << " rounds";
  EXPECT_GT(cached_before, 0);
}

}  // namespace
