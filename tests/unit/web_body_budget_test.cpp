#include "web/body_budget.h"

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
