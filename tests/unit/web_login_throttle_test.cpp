// The memory login throttle against a clock of the test's own.
#include <gtest/gtest.h>

#include "web/session/memory_throttle.h"

namespace web {
namespace {

using std::chrono::seconds;

class MemoryThrottleTest : public testing::Test {
 protected:
  MemoryThrottle Make(ThrottleLimits limits) {
    return MemoryThrottle(limits, [this] { return now_; });
  }
  int64_t Admit(MemoryThrottle& t, const char* login, const char* address) {
    auto [wait, err] = t.Admit(login, address);
    EXPECT_FALSE(err);
    return wait;
  }
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(MemoryThrottleTest, LimitWindowAndRetryAfter) {
  MemoryThrottle t = Make({3, 100, seconds(60), 1000});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Admit(t, "ann", "a1"), 0);
  now_ += seconds(20);
  EXPECT_EQ(Admit(t, "ann", "a2"), 40);
  now_ += std::chrono::milliseconds(39500);
  EXPECT_EQ(Admit(t, "ann", "a2"), 1);
  now_ += std::chrono::milliseconds(500);
  EXPECT_EQ(Admit(t, "ann", "a2"), 0);  // a new window
}

TEST_F(MemoryThrottleTest, SuccessAndNotTriedTakeBack) {
  MemoryThrottle t = Make({2, 2, seconds(60), 1000});
  EXPECT_EQ(Admit(t, "ann", "a"), 0);
  EXPECT_EQ(Admit(t, "bob", "a"), 0);
  // The address is full now; a success of ann's gives its attempt back.
  ASSERT_FALSE(t.Succeeded("bob", "a"));
  EXPECT_EQ(Admit(t, "ann", "a"), 0);  // ann: 2, a: 2
  EXPECT_GT(Admit(t, "cid", "a"), 0);
  ASSERT_FALSE(t.NotTried("ann", "a"));
  EXPECT_EQ(Admit(t, "ann", "b"), 0);  // ann back to 1, so a second is allowed
  EXPECT_GT(Admit(t, "ann", "c"), 0);
  // A refused attempt counts nothing.
  EXPECT_EQ(Admit(t, "dan", "a"), 0);
}

TEST_F(MemoryThrottleTest, ZeroSwitchesACountOffAndLongNamesShare) {
  MemoryThrottle t = Make({1, 0, seconds(60), 1000});
  EXPECT_EQ(Admit(t, "ann", "a"), 0);
  EXPECT_GT(Admit(t, "ann", "a"), 0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Admit(t, std::to_string(i).c_str(), "a"), 0);
  std::string a(kThrottleKeyBytes, 'x'), b = a + "tail";
  EXPECT_EQ(t.Admit(a, "z").value, 0);
  EXPECT_GT(t.Admit(b, "z").value, 0);
}

TEST_F(MemoryThrottleTest, BoundedAndTheLeastRecentlyUsedGoes) {
  MemoryThrottle t = Make({2, 1000000, seconds(60), 100});
  EXPECT_EQ(Admit(t, "victim", "a"), 0);
  EXPECT_EQ(Admit(t, "victim", "a"), 0);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(Admit(t, ("n" + std::to_string(i)).c_str(), "a"), 0);
    EXPECT_LE(t.Held(), 100u);
    // The victim is asked about all along: it stays held.
    if (i % 10 == 0) {
      EXPECT_GT(Admit(t, "victim", "a"), 0);
    }
  }
}

}  // namespace
}  // namespace web
