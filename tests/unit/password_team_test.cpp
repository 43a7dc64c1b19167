// The lane team: every item once, on at most as many threads as asked for,
// the caller among them; teams made and destroyed with their threads joined.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "password/lane_team.h"

namespace password::internal {
namespace {

struct Record {
  std::mutex mu;
  std::vector<int> calls;
  std::set<std::thread::id> threads;
};

void Note(void* arg, std::uint32_t i) {
  auto* r = static_cast<Record*>(arg);
  std::lock_guard lock(r->mu);
  ++r->calls[i];
  r->threads.insert(std::this_thread::get_id());
}

TEST(ThreadTeamTest, RunsEveryItemOnceOnAtMostTheThreadsAsked) {
  ThreadTeam team(4);
  EXPECT_EQ(team.size(), 4u);
  struct Case {
    std::uint32_t count;
    std::size_t most_threads;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{37, 4}}) {
    // Many runs in a row: helpers sleep and spin between them.
    for (int run = 0; run < 50; ++run) {
      Record r;
      r.calls.assign(c.count, 0);
      team.Run(c.count, Note, &r);
      EXPECT_TRUE(std::all_of(r.calls.begin(), r.calls.end(), [](int n) { return n == 1; }))
          << c.count;
      EXPECT_LE(r.threads.size(), c.most_threads) << c.count;
      if (c.count == 1) {
        EXPECT_EQ(*r.threads.begin(), std::this_thread::get_id());
      }
    }
  }
}

TEST(ThreadTeamTest, TeamOfOneRunsOnTheCaller) {
  ThreadTeam team(0);  // made at least one
  EXPECT_EQ(team.size(), 1u);
  Record r;
  r.calls.assign(8, 0);
  team.Run(8, Note, &r);
  EXPECT_EQ(r.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Destroying a team joins its helpers, whether they sleep or have just run.
TEST(ThreadTeamTest, MadeAndDestroyedManyTimes) {
  std::atomic<int> items{0};
  for (int i = 0; i < 100; ++i) {
    ThreadTeam team(4);
    if (i % 2 == 0) {
      team.Run(
          8, [](void* arg, std::uint32_t) { ++*static_cast<std::atomic<int>*>(arg); }, &items);
    }
  }
  EXPECT_EQ(items.load(), 50 * 8);
}

}  // namespace
}  // namespace password::internal
