#include "web/session.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace web {
namespace {

using std::chrono::milliseconds;

TEST(WebSessionTest, IdsAre32HexDigitsAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = SessionStore::NewId();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(WebSessionTest, UnknownIdIsNeverAdopted) {
  SessionStore store;
  EXPECT_EQ(store.Find("0123456789abcdef0123456789abcdef"), nullptr);
  EXPECT_EQ(store.Find(""), nullptr);
  auto started = store.Start();
  // Started but not saved: its id is not known yet.
  EXPECT_EQ(store.Find(started->id()), nullptr);
  EXPECT_EQ(store.Size(), 0u);
  store.Save(started);
  EXPECT_EQ(store.Find(started->id()), started);
}

TEST(WebSessionTest, ValuesGetSetDelete) {
  SessionStore store;
  auto s = store.Start();
  EXPECT_TRUE(s->Empty());
  EXPECT_EQ(s->Get("user_id"), std::nullopt);
  s->Set("user_id", "");
  EXPECT_EQ(s->Get("user_id"), "");
  s->Set("user_id", "ann");
  EXPECT_EQ(s->Get("user_id"), "ann");
  s->Delete("user_id");
  s->Delete("never-set");
  EXPECT_EQ(s->Get("user_id"), std::nullopt);
  EXPECT_TRUE(s->Empty());
}

TEST(WebSessionTest, RegenerateMovesTheSessionToAFreshId) {
  SessionStore store;
  auto s = store.Start();
  s->Set("k", "v");
  store.Save(s);
  std::string old = s->id();
  store.Regenerate(s);
  EXPECT_NE(s->id(), old);
  EXPECT_EQ(store.Find(old), nullptr);
  auto found = store.Find(s->id());
  ASSERT_EQ(found, s);
  EXPECT_EQ(found->Get("k"), "v");
  EXPECT_EQ(store.Size(), 1u);
}

TEST(WebSessionTest, SweepDropsOnlyIdleSessions) {
  // No periodic sweep during the test: the sweeps below are explicit.
  SessionStore store(milliseconds(200), std::chrono::hours(1));
  auto idle = store.Start();
  auto busy = store.Start();
  store.Save(idle);
  store.Save(busy);
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(milliseconds(60));
    ASSERT_NE(store.Find(busy->id()), nullptr);
  }
  store.Sweep();
  EXPECT_EQ(store.Find(idle->id()), nullptr);
  EXPECT_NE(store.Find(busy->id()), nullptr);
}

TEST(WebSessionTest, PeriodicSweepRunsOnItsOwn) {
  SessionStore store(milliseconds(20), milliseconds(20));
  auto s = store.Start();
  store.Save(s);
  for (int i = 0; i < 500 && store.Size() > 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(store.Size(), 0u);
}

TEST(WebSessionTest, ConcurrentUseIsSafe) {
  // The sweep runs all the time but drops nothing: no session is idle for
  // an hour. Every thread makes sessions, regenerates some, clears the value
  // of others, and writes its own key into one session they all share.
  SessionStore store(std::chrono::hours(1), milliseconds(1));
  auto shared = store.Start();
  store.Save(shared);
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  struct Made {
    std::string id;
    std::string old_id;  // the id before Regenerate, else ""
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
        store.Save(s);
        Made m{s->id(), "", value};
        if (i % 3 == 0) {
          m.old_id = m.id;
          store.Regenerate(s);
          m.id = s->id();
        }
        if (i % 2 == 0) {
          if (auto f = store.Find(m.id)) f->Delete("user_id");
          m.value.reset();
        }
        shared->Set("thread" + std::to_string(t), std::to_string(i));
        (void)shared->Get("thread" + std::to_string((t + 1) % kThreads));
        made[t].push_back(std::move(m));
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(store.Size(), 1u + kThreads * kRounds);
  EXPECT_EQ(store.Find(shared->id()), shared);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(shared->Get("thread" + std::to_string(t)), std::to_string(kRounds - 1));
    for (const Made& m : made[t]) {
      auto found = store.Find(m.id);
      ASSERT_NE(found, nullptr) << m.id;
      EXPECT_EQ(found->id(), m.id);
      EXPECT_EQ(found->Get("user_id"), m.value) << m.id;
      if (!m.old_id.empty()) {
        EXPECT_EQ(store.Find(m.old_id), nullptr) << m.old_id;
      }
    }
  }
}

}  // namespace
}  // namespace web
