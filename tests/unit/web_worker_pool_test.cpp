// The worker pool: at most its workers run jobs at once, and a job that is
// Away (a stream waiting on a slow client) leaves its place to the queue.
#include "web/http/worker_pool.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace web
