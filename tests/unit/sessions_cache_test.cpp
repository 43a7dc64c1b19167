// The cache of the shared session store: what it may answer, and when it
// must ask again. Time is passed in, so nothing here waits.
#include "sessions/session_cache.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using sessions::SessionCache;

const SessionCache::Clock::time_point t0{std::chrono::hours(1)};
const web::SessionValues kAnn{{"user_id", "ann"}};

TEST(SessionCacheTest, AnswersOnlyUnderTheLeaseAndBeforeTheEntryExpires) {
  SessionCache cache(50ms, 10);
  // No feed confirmed yet: a lookup may not keep its answer.
  cache.Put(cache.Before(t0), "a", kAnn, t0 + 60s);
  cache.Confirm(t0);
  EXPECT_EQ(cache.Get("a", t0), std::nullopt);

  cache.Put(cache.Before(t0), "a", kAnn, t0 + 60s);
  EXPECT_EQ(cache.Get("a", t0 + 49ms), kAnn);
  EXPECT_EQ(cache.Get("a", t0 + 50ms), std::nullopt);  // lease over
  cache.Confirm(t0 + 59s);
  EXPECT_EQ(cache.Get("a", t0 + 59s), kAnn);
  cache.Confirm(t0 + 60s);
  EXPECT_EQ(cache.Get("a", t0 + 60s), std::nullopt);  // entry over
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(SessionCacheTest, AnAnswerReadBeforeAChangeIsNotKept) {
  SessionCache cache(50ms, 10);
  cache.Confirm(t0);
  const auto before_change = cache.Before(t0);
  const auto other_lookup = cache.Before(t0);
  cache.Invalidate("a");
  cache.Put(before_change, "a", kAnn, t0 + 60s);
  EXPECT_EQ(cache.Get("a", t0), std::nullopt);
  // Any change counts, not only one of the same id.
  cache.Put(other_lookup, "b", kAnn, t0 + 60s);
  EXPECT_EQ(cache.Get("b", t0), std::nullopt);

  cache.Put(cache.Before(t0), "a", kAnn, t0 + 60s);
  EXPECT_EQ(cache.Get("a", t0), kAnn);
  cache.Invalidate("a");
  EXPECT_EQ(cache.Get("a", t0), std::nullopt);
}

TEST(SessionCacheTest, ALostFeedDropsEverythingUntilConfirmedAgain) {
  SessionCache cache(50ms, 10);
  cache.Confirm(t0);
  const auto during = cache.Before(t0);
  cache.Put(cache.Before(t0), "a", kAnn, t0 + 60s);
  cache.Clear();
  EXPECT_EQ(cache.Get("a", t0), std::nullopt);
  cache.Put(during, "b", kAnn, t0 + 60s);
  cache.Confirm(t0 + 1ms);
  EXPECT_EQ(cache.Get("b", t0 + 1ms), std::nullopt);
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(SessionCacheTest, AFullCacheDropsExpiredEntriesThenAll) {
  SessionCache cache(50ms, 2);
  cache.Confirm(t0);
  const auto now = t0;
  cache.Put(cache.Before(t0), "old", kAnn, now - 1s);
  cache.Put(cache.Before(t0), "a", kAnn, now + 60s);
  cache.Put(cache.Before(t0), "b", kAnn, now + 60s);  // "old" goes
  EXPECT_EQ(cache.Size(), 2u);
  cache.Put(cache.Before(t0), "c", kAnn, now + 60s);  // none expired: all go
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Get("c", t0), kAnn);
}

}  // namespace
