// The worker pool: at most its workers run jobs at once, and a job that is
// Away (a stream waiting on a slow client) leaves its place to the queue. A
// thread that has just gone idle watches for a job before it sleeps; at
// most kMaxSpinning do at once.
#include "web/http/worker_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace web {
namespace {

TEST(WorkerPool, AJobAwayLeavesItsPlaceToTheQueue) {
  WorkerPool pool(1);
  std::promise<void> away_entered, release, queued_ran, away_done;
  std::atomic<bool> queued_ran_while_away{false};
  std::atomic<bool> back_before_queued_ended{false};
  std::atomic<bool> queued_ended{false};
  pool.Post([&] {
    {
      WorkerPool::Away away(&pool);
      away_entered.set_value();
      release.get_future().wait();
    }
    // Back as a worker only once the queued job has given its place up.
    back_before_queued_ended = !queued_ended.load();
    away_done.set_value();
  });
  away_entered.get_future().wait();
  // The only worker is away: a job posted now runs.
  std::promise<void> hold_queued;
  std::shared_future<void> hold = hold_queued.get_future().share();
  pool.Post([&, hold] {
    queued_ran_while_away = true;
    queued_ran.set_value();
    hold.wait();
    queued_ended = true;
  });
  queued_ran.get_future().wait();
  EXPECT_TRUE(queued_ran_while_away);
  EXPECT_EQ(pool.Working(), 1u);
  release.set_value();
  hold_queued.set_value();
  away_done.get_future().wait();
  EXPECT_FALSE(back_before_queued_ended);
}

TEST(WorkerPool, NoMoreThanItsWorkersRunAtOnce) {
  constexpr size_t kWorkers = 3;
  WorkerPool pool(kWorkers);
  std::atomic<int> running{0}, most{0};
  std::promise<void> all_done;
  std::atomic<int> left{30};
  for (int i = 0; i < 30; ++i) {
    pool.Post([&] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --running;
      if (--left == 0) all_done.set_value();
    });
  }
  all_done.get_future().wait();
  EXPECT_LE(most.load(), static_cast<int>(kWorkers));
  EXPECT_EQ(pool.Threads(), kWorkers);
}

TEST(WorkerPool, AwayOnAThreadOfNoPoolDoesNothing) {
  WorkerPool pool(1);
  { WorkerPool::Away away(&pool); }
  EXPECT_EQ(pool.Working(), 0u);
  std::promise<void> ran;
  pool.Post([&] { ran.set_value(); });
  ran.get_future().wait();
}

// A watch that only a job or the pool's end stops, so that the tests see
// the watching state without depending on how long it lasts.
constexpr std::chrono::hours kEndlessSpin{1};

TEST(WorkerPool, AJobPostedWhileAThreadWatchesRunsOnIt) {
  WorkerPool pool(1, kEndlessSpin);
  std::promise<std::thread::id> first, second;
  pool.Post([&] { first.set_value(std::this_thread::get_id()); });
  std::thread::id first_thread = first.get_future().get();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return pool.Working() == 0 && pool.Spinning() == 1; }));
  const size_t handed = pool.HandedToSpinning();
  pool.Post([&] { second.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(second.get_future().get(), first_thread);
  EXPECT_EQ(pool.HandedToSpinning(), handed + 1);
  EXPECT_EQ(pool.Threads(), 1u);
  // The pool's end stops the watch: the destructor does not wait it out.
}

// Jobs end one after the other: the last two idle threads watch, the others
// sleep, and the next job goes to the most recently idle one.
TEST(WorkerPool, OnlyTheMostRecentlyIdleThreadsWatch) {
  constexpr size_t kWorkers = 5;
  WorkerPool pool(kWorkers, kEndlessSpin);
  std::vector<std::promise<void>> release(kWorkers);
  std::vector<std::thread::id> ids(kWorkers);
  std::atomic<size_t> started{0};
  for (size_t i = 0; i < kWorkers; ++i) {
    pool.Post([&, i, go = release[i].get_future().share()] {
      ids[i] = std::this_thread::get_id();
      ++started;
      go.wait();
    });
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load() == kWorkers; }));
  for (size_t i = 0; i < kWorkers; ++i) {
    release[i].set_value();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return pool.Working() == kWorkers - 1 - i; }));
    EXPECT_LE(pool.Spinning(), WorkerPool::kMaxSpinning);
  }
  EXPECT_EQ(pool.Spinning(), WorkerPool::kMaxSpinning);
  const size_t handed = pool.HandedToSpinning();
  std::promise<std::thread::id> next;
  pool.Post([&] { next.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(next.get_future().get(), ids[kWorkers - 1]);
  EXPECT_EQ(pool.HandedToSpinning(), handed + 1);
  EXPECT_LE(pool.Spinning(), WorkerPool::kMaxSpinning);
}

// Jobs posted from several threads while workers watch, sleep and wake:
// every one runs, the queued ones too when the pool ends.
TEST(WorkerPool, EveryJobRunsWhateverTheThreadsAreDoing) {
  constexpr int kPosters = 4, kEach = 5000;
  std::atomic<int> ran{0};
  {
    WorkerPool pool(3);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          pool.Post([&] { ++ran; });
          if (i % 100 == 0) std::this_thread::yield();
        }
      });
    }
    for (auto& t : posters) t.join();
    EXPECT_LE(pool.Spinning(), WorkerPool::kMaxSpinning);
  }
  EXPECT_EQ(ran.load(), kPosters * kEach);
}

// A job that has only its clean-up left takes the job posted meanwhile
// once it ends, rather than the idle thread that sleeps; away, it does not.
TEST(WorkerPool, AJobEndingSoonTakesTheNextJobWhenNoThreadWatches) {
  for (bool away : {false, true}) {
    SCOPED_TRACE(away ? "away" : "as a worker");
    // What the jobs use outlives the pool, which joins its threads first.
    std::latch both(2);
    std::atomic<int> warmed{0};
    std::promise<void> ending, finish;
    std::promise<std::thread::id> first, next;
    std::atomic<bool> finished{false};
    std::atomic<bool> ran_before_finish{false};
    WorkerPool pool(2, std::chrono::nanoseconds(0));
    // Both threads have run a job and sleep: none is still on its way to
    // the queue.
    for (int i = 0; i < 2; ++i) {
      pool.Post([&] {
        both.arrive_and_wait();
        ++warmed;
      });
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return warmed == 2 && pool.Working() == 0; }));
    pool.Post([&] {
      first.set_value(std::this_thread::get_id());
      std::optional<WorkerPool::Away> out;
      if (away) out.emplace(&pool);
      pool.EndingSoon();
      ending.set_value();
      finish.get_future().wait();
      finished = true;
    });
    const std::thread::id first_thread = first.get_future().get();
    ending.get_future().wait();
    pool.Post([&] {
      ran_before_finish = !finished.load();
      next.set_value(std::this_thread::get_id());
    });
    std::future<std::thread::id> next_thread = next.get_future();
    if (away) {
      // The other thread takes it at once.
      EXPECT_NE(next_thread.get(), first_thread);
      EXPECT_TRUE(ran_before_finish);
      finish.set_value();
    } else {
      finish.set_value();
      EXPECT_EQ(next_thread.get(), first_thread);
      EXPECT_FALSE(ran_before_finish);
    }
  }
}

TEST(WorkerPool, WithoutAWatchEveryIdleThreadSleeps) {
  WorkerPool pool(2, std::chrono::nanoseconds(0));
  std::promise<void> done;
  pool.Post([&] { done.set_value(); });
  done.get_future().wait();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return pool.Working() == 0; }));
  EXPECT_EQ(pool.Spinning(), 0u);
  std::promise<void> again;
  pool.Post([&] { again.set_value(); });
  again.get_future().wait();
  EXPECT_EQ(pool.HandedToSpinning(), 0u);
}

}  // namespace
}  // namespace web
