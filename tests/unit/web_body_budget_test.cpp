#include "web/http/body_budget.h"

#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using web::BodyBudget;
using web::BodyLease;

TEST(BodyBudget, LeasesShareTheLimitAndGiveBackWhenTheyEnd) {
  BodyBudget budget(100);
  {
    BodyLease a(budget);
    EXPECT_TRUE(a.GrowTo(60));
    EXPECT_TRUE(a.GrowTo(40));  // never shrinks
    EXPECT_EQ(a.held(), 60u);
    BodyLease b(budget);
    EXPECT_FALSE(b.GrowTo(41));
    EXPECT_EQ(b.held(), 0u);
    EXPECT_TRUE(b.GrowTo(40));
    EXPECT_EQ(budget.in_use(), 100u);
    BodyLease moved = std::move(a);
    EXPECT_EQ(a.held(), 0u);
    EXPECT_EQ(budget.in_use(), 100u);
  }
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_FALSE(BodyLease().GrowTo(1));
  EXPECT_TRUE(BodyLease().GrowTo(0));
}

TEST(BodyBudget, NeverPassesTheLimitUnderContention) {
  BodyBudget budget(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        BodyLease lease(budget);
        if (lease.GrowTo(300)) {
          EXPECT_LE(budget.in_use(), budget.limit());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace

namespace {

constexpr uint64_t kSmall = BodyBudget::kSmallBody;

// Large bodies leave the last eighth to small ones, and one client's large
// bodies take at most half.
TEST(BodyBudget, LargeBodiesLeaveRoomForSmallOnesAndOtherClients) {
  BodyBudget budget(16 * kSmall);  // large: 14 * kSmall, one client: 8 * kSmall
  BodyLease a1(budget, "a"), a2(budget, "a");
  EXPECT_TRUE(a1.GrowTo(6 * kSmall));
  EXPECT_FALSE(a2.GrowTo(3 * kSmall));  // client a past its half
  EXPECT_TRUE(a2.GrowTo(2 * kSmall));
  BodyLease b1(budget, "b");
  EXPECT_TRUE(b1.GrowTo(6 * kSmall));  // 14 * kSmall large in all
  BodyLease c1(budget, "c");
  EXPECT_FALSE(c1.GrowTo(kSmall + 1));  // no large room left
  EXPECT_TRUE(c1.GrowTo(kSmall));       // a small body still fits
  BodyLease c2(budget, "c");
  EXPECT_TRUE(c2.GrowTo(kSmall));
  EXPECT_EQ(budget.in_use(), 16 * kSmall);
  BodyLease c3(budget, "c");
  EXPECT_FALSE(c3.GrowTo(1));  // nothing at all left
  // A small body that grows past kSmallBody counts as large with all it holds.
  c1.Release();
  c2.Release();
  a2.Release();
  EXPECT_TRUE(c1.GrowTo(kSmall));
  EXPECT_TRUE(c1.GrowTo(2 * kSmall));
  EXPECT_FALSE(c1.GrowTo(3 * kSmall));
  a1.Release();
  b1.Release();
  c1.Release();
  EXPECT_EQ(budget.in_use(), 0u);
  BodyLease a3(budget, "a");
  EXPECT_TRUE(a3.GrowTo(8 * kSmall));  // a's share came back
}

// A declared large body takes its share of the large bodies' room at once,
// first come first served, but no memory: small bodies still find all of it.
TEST(BodyBudget, DeclaredLargeBodiesTakeTheirShareButNoMemory) {
  BodyBudget budget(16 * kSmall);  // large: 14 * kSmall, one client: 8 * kSmall
  BodyLease a1(budget, "a"), a2(budget, "a"), a3(budget, "a");
  EXPECT_TRUE(a1.Declare(5 * kSmall));
  EXPECT_TRUE(a2.Declare(3 * kSmall));
  EXPECT_FALSE(a3.Declare(kSmall + 1));  // a's half is taken
  EXPECT_TRUE(a3.Declare(kSmall));       // a small body declares nothing
  EXPECT_EQ(budget.in_use(), 0u);
  BodyLease b1(budget, "b");
  EXPECT_TRUE(b1.Declare(6 * kSmall));  // 14 * kSmall declared in all
  BodyLease c1(budget, "c");
  EXPECT_FALSE(c1.Declare(2 * kSmall));
  EXPECT_TRUE(c1.GrowTo(kSmall));
  // Growing within the declared length needs no more of the large room.
  EXPECT_TRUE(a1.GrowTo(5 * kSmall));
  EXPECT_TRUE(b1.GrowTo(6 * kSmall));
  EXPECT_EQ(budget.in_use(), 12 * kSmall);
  // Memory is the limit for everyone: 16 * kSmall in all.
  EXPECT_TRUE(a2.GrowTo(3 * kSmall));
  EXPECT_TRUE(a3.GrowTo(kSmall));
  BodyLease d1(budget, "d");
  EXPECT_FALSE(d1.GrowTo(1));
  a3.Release();
  a1.Release();
  a2.Release();
  b1.Release();
  c1.Release();
  EXPECT_EQ(budget.in_use(), 0u);
  BodyLease a4(budget, "a");
  EXPECT_TRUE(a4.Declare(8 * kSmall));  // the shares came back
}

// A buffer copied into a larger one holds both for a moment, then gives the
// old one back: the large shares shrink with it, to the small body it was.
TEST(BodyBudget, ShrinkingGivesBackMemoryAndLargeRoom) {
  BodyBudget budget(16 * kSmall);  // large: 14 * kSmall, one client: 8 * kSmall
  BodyLease a1(budget, "a");
  EXPECT_TRUE(a1.GrowTo(2 * kSmall + kSmall / 2));  // old and new buffers
  a1.ShrinkTo(2 * kSmall);
  EXPECT_EQ(budget.in_use(), 2 * kSmall);
  BodyLease a2(budget, "a");
  EXPECT_TRUE(a2.GrowTo(6 * kSmall));  // a holds its half again
  EXPECT_FALSE(a2.GrowTo(6 * kSmall + 1));
  a1.ShrinkTo(kSmall);  // small again: no large room held
  EXPECT_TRUE(a2.GrowTo(8 * kSmall));
  a1.ShrinkTo(2 * kSmall);  // shrinking never grows
  EXPECT_EQ(a1.held(), kSmall);
  a1.Release();
  a2.Release();
  EXPECT_EQ(budget.in_use(), 0u);
  BodyLease b1(budget, "b");
  EXPECT_TRUE(b1.GrowTo(8 * kSmall));
}

}  // namespace
