// What the session table holds in place of an id, and the clock leases are
// measured on.
#include <time.h>

#include <chrono>

#include <gtest/gtest.h>

#include "sessions/boot_clock.h"
#include "sessions/session_key.h"

namespace {

TEST(SessionKeyTest, IsTheSha256OfTheIdInHex) {
  // FIPS 180-2's test vectors, and an id.
  EXPECT_EQ(sessions::SessionKey(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sessions::SessionKey("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string key = sessions::SessionKey("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find("0123456789abcdef0123456789abcdef"), std::string::npos);
  EXPECT_NE(key, sessions::SessionKey("0123456789abcdef0123456789abcdee"));
}

// A suspend cannot be made in a test; what can be checked is that the
// clock reads CLOCK_BOOTTIME (which counts a suspend) and not another one.
TEST(BootClockTest, ReadsTheClockThatCountsSuspendedTime) {
  static_assert(sessions::BootClock::is_steady);
  timespec before{}, after{};
  ::clock_gettime(CLOCK_BOOTTIME, &before);
  const auto now = sessions::BootClock::now().time_since_epoch();
  ::clock_gettime(CLOCK_BOOTTIME, &after);
  const auto ns = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  EXPECT_GE(now, ns(before));
  EXPECT_LE(now, ns(after));
}

}  // namespace
