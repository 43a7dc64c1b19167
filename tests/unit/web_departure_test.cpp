// What a departure runs: what the handler registered, once, on the
// departure thread; nothing once the handler is done and the departure has
// been settled, though it still tells that the client left.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "web/http/departure.h"

namespace {

// Runs after everything posted to the departure thread before it: the
// thread takes its work in order.
void AwaitDepartureThread() {
  std::promise<void> done;
  web::Departure d;
  d.Add([&done] { done.set_value(); });
  d.Depart();
  done.get_future().wait();
}

TEST(Departure, RunsWhatWasAddedOnceAndWhatIsAddedAfterAtOnce) {
  std::atomic<int> runs{0};
  web::Departure d;
  d.Add([&runs] { ++runs; });
  EXPECT_FALSE(d.Gone());
  d.Depart();
  d.Depart();
  d.Add([&runs] { runs += 10; });
  AwaitDepartureThread();
  EXPECT_TRUE(d.Gone());
  EXPECT_EQ(runs.load(), 11);
}

TEST(Departure, OnceSettledADepartureRunsNothingButIsStillSeen) {
  std::atomic<int> runs{0};
  web::Departure d;
  d.Add([&runs] { ++runs; });
  d.Settle();
  d.Depart();
  d.Add([&runs] { ++runs; });
  AwaitDepartureThread();
  EXPECT_TRUE(d.Gone());
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
