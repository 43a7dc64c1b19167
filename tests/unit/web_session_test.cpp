// What only the memory store does: ids, its sweep thread, sharing one
// Session between requests. The rules every store follows are in
// tests/pg/session_store_test.cpp, run for each store.
#include "web/session/memory_store.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace web {
namespace {

using std::chrono::milliseconds;

TEST(WebSessionTest, IdsAre32HexDigitsAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewSessionId();
    ASSERT_TRUE(IsSessionId(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(WebSessionTest, IsSessionIdTakesOnlyTheIssuedForm) {
  EXPECT_TRUE(IsSessionId("0123456789abcdef0123456789abcdef"));
  for (const char* bad :
       {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
        "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcde'"}) {
    EXPECT_FALSE(IsSessionId(bad)) << bad;
  }
}

TEST(WebSessionTest, RequestsShareTheStoredSession) {
  MemorySessionStore store;
  auto s = store.Start();
  s->Set("k", "v");
  ASSERT_FALSE(store.Save(s));
  auto a = store.Find(s->id()).value;
  auto b = store.Find(s->id()).value;
  ASSERT_EQ(a, b);
  a->Set("k", "w");
  EXPECT_EQ(b->Get("k"), "w");
}

TEST(WebSessionTest, PeriodicSweepRunsOnItsOwn) {
  MemorySessionStore store(milliseconds(20), milliseconds(20));
  auto s = store.Start();
  ASSERT_FALSE(store.Save(s));
  testsupport::WaitUntil([&] { return store.Held() == 0; });
  EXPECT_EQ(store.Held(), 0);
}

TEST(WebSessionTest, ConcurrentUseIsSafe) {
  // The sweep runs all the time but drops nothing: no session is idle for
  // an hour. Every thread makes sessions, renews some, clears the value of
  // others, and writes its own key into one session they all share.
  MemorySessionStore store(std::chrono::hours(1), milliseconds(1));
  auto shared = store.Start();
  ASSERT_FALSE(store.Save(shared));
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  struct Made {
    std::string id;
    std::string old_id;  // the id before Renew, else ""
    std::optional<std::string> value;
  };
  std::vector<std::vector<Made>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string value = std::to_string(t) + "/" + std::to_string(i);
        auto s = store.Start();
        s->Set("user_id", value);
        (void)store.Save(s);
        Made m{s->id(), "", value};
        if (i % 3 == 0) {
          m.old_id = m.id;
          s->Renew();
          (void)store.Save(s);
          m.id = s->id();
        }
        if (i % 2 == 0) {
          if (auto f = store.Find(m.id).value) f->Delete("user_id");
          m.value.reset();
        }
        shared->Set("thread" + std::to_string(t), std::to_string(i));
        (void)shared->Get("thread" + std::to_string((t + 1) % kThreads));
        made[t].push_back(std::move(m));
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(store.Held(), 1 + kThreads * kRounds);
  EXPECT_EQ(store.Find(shared->id()).value, shared);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(shared->Get("thread" + std::to_string(t)), std::to_string(kRounds - 1));
    for (const Made& m : made[t]) {
      auto found = store.Find(m.id).value;
      ASSERT_NE(found, nullptr) << m.id;
      EXPECT_EQ(found->id(), m.id);
      EXPECT_EQ(found->Get("user_id"), m.value) << m.id;
      if (!m.old_id.empty()) {
        EXPECT_EQ(store.Find(m.old_id).value, nullptr) << m.old_id;
      }
    }
  }
}

}  // namespace
}  // namespace web
