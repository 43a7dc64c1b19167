// The hash gate's queue: bounded per kind of job, refusing at once past the
// bound, and the other kind still served when one is full.
#include <latch>
#include <string>

#include <gtest/gtest.h>

#include "password/hash_gate.h"
#include "password/password.h"

namespace password::internal {
namespace {

TEST(HashGateTest, FullQueueRefusesThatKindOnly) {
  const std::size_t runners = TheGateSize().runners;
  std::latch started(static_cast<std::ptrdiff_t>(runners));
  std::latch release(1);
  // Every runner busy until the test says so.
  for (std::size_t i = 0; i < runners; ++i) {
    ASSERT_TRUE(SubmitToGate(GateJob{JobClass::kVerify, 1024, [&](LaneTeam&, std::uint8_t*) {
      started.count_down();
      release.wait();
    }}));
  }
  started.wait();
  EXPECT_EQ(GateRunning(), runners);

  std::latch queued_done(static_cast<std::ptrdiff_t>(kQueueLimit + 1));
  auto noop = [&](LaneTeam&, std::uint8_t*) { queued_done.count_down(); };
  for (std::size_t i = 0; i < kQueueLimit; ++i) {
    ASSERT_TRUE(SubmitToGate(GateJob{JobClass::kHash, 1024, noop})) << i;
  }
  EXPECT_EQ(GateWaiting(), kQueueLimit);
  EXPECT_FALSE(SubmitToGate(GateJob{JobClass::kHash, 1024, noop}));

  // The public call gives the busy error at once, and nothing else.
  bool called = false;
  HashAsync("pw", [&](HashResult r) {
    called = true;
    EXPECT_EQ(r.error.text(), kErrorBusy);
    EXPECT_EQ(r.value, "");
  });
  EXPECT_TRUE(called);

  // Logins have a queue of their own.
  EXPECT_TRUE(SubmitToGate(GateJob{JobClass::kVerify, 1024, noop}));

  release.count_down();
  queued_done.wait();
}

}  // namespace
}  // namespace password::internal
