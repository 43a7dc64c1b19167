// The hash gate's queue: bounded per kind of job, refusing at once past the
// bound, and the other kind still served when one is full; and the wiping of
// what a hash leaves in its buffer.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "password/hash_gate.h"
#include "password/password.h"
#include "tests/support/wait.h"

namespace password::internal {
namespace {

TEST(HashGateTest, FullQueueRefusesThatKindOnly) {
  const std::size_t runners = TheGateSize().runners;
  // Shared with the jobs, which may still be leaving a wait when the test
  // ends.
  struct Latches {
    explicit Latches(std::size_t runners)
        : started(static_cast<std::ptrdiff_t>(runners)),
          queued_done(static_cast<std::ptrdiff_t>(kQueueLimit + 1)) {}
    std::latch started;
    std::latch release{1};
    std::latch queued_done;
  };
  auto l = std::make_shared<Latches>(runners);
  // Every runner busy until the test says so.
  for (std::size_t i = 0; i < runners; ++i) {
    ASSERT_TRUE(
        SubmitToGate(GateJob{JobClass::kVerify, 1024, [l](LaneTeam&, std::uint8_t*, std::uint32_t) {
                               l->started.count_down();
                               l->release.wait();
                             }}));
  }
  l->started.wait();
  EXPECT_EQ(GateRunning(), runners);

  auto noop = [l](LaneTeam&, std::uint8_t*, std::uint32_t) { l->queued_done.count_down(); };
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
    EXPECT_EQ(r.error.code(), base::Code::kBusy);
    EXPECT_EQ(r.value, "");
  });
  EXPECT_TRUE(called);

  // Logins have a queue of their own.
  EXPECT_TRUE(SubmitToGate(GateJob{JobClass::kVerify, 1024, noop}));

  l->release.count_down();
  l->queued_done.wait();
}

// Once the gate has nothing to run, what the last job wrote into its
// runner's buffer is gone.
TEST(HashGateTest, IdleGateWipesWhatAJobLeft) {
  constexpr std::size_t kBytes = std::size_t{3} << 20;  // several wipe pieces
  struct Shared {
    std::atomic<std::uint8_t*> memory{nullptr};
    std::latch done{1};
  };
  auto shared = std::make_shared<Shared>();
  ASSERT_TRUE(SubmitToGate(
      GateJob{JobClass::kVerify, kBytes, [shared](LaneTeam&, std::uint8_t* memory, std::uint32_t) {
                if (memory != nullptr) std::memset(memory, 0xA5, kBytes);
                shared->memory = memory;
                shared->done.count_down();
              }}));
  shared->done.wait();
  const std::uint8_t* memory = shared->memory.load();
  ASSERT_NE(memory, nullptr);
  ASSERT_TRUE(testsupport::WaitUntil([] { return GateRunning() == 0 && GateDirtyBytes() == 0; }));
  // The buffer stays the runner's, mapped, for its next job.
  EXPECT_TRUE(std::all_of(memory, memory + kBytes, [](std::uint8_t b) { return b == 0; }));
}

// Hashes one after another keep to one runner, the one that went idle last,
// with its buffer and its team warm.
TEST(HashGateTest, HashesOneAfterAnotherKeepToOneRunner) {
  // Every runner asleep first: one still starting takes whatever job it
  // finds queued, which is right but not what this test looks at.
  const std::size_t runners = TheGateSize().runners;
  std::vector<const std::uint8_t*> buffers;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(testsupport::WaitUntil([runners] {
      return GateRunning() == 0 && GateDirtyBytes() == 0 && GateIdle() == runners;
    }));
    struct Shared {
      std::atomic<std::uint8_t*> memory{nullptr};
      std::latch done{1};
    };
    auto shared = std::make_shared<Shared>();
    ASSERT_TRUE(SubmitToGate(
        GateJob{JobClass::kVerify, 1024, [shared](LaneTeam&, std::uint8_t* memory, std::uint32_t) {
                  if (memory != nullptr) std::memset(memory, 0x5A, 1024);
                  shared->memory = memory;
                  shared->done.count_down();
                }}));
    shared->done.wait();
    buffers.push_back(shared->memory.load());
  }
  ASSERT_NE(buffers.front(), nullptr);
  // The kept buffer names its runner.
  for (const std::uint8_t* b : buffers) EXPECT_EQ(b, buffers.front());
}

}  // namespace
}  // namespace password::internal
