// A hash gate of a test's own: made and destroyed with its threads joined,
// jobs dropped while they wait, and the figures it keeps.
#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "password/hash_gate.h"
#include "tests/support/wait.h"

namespace password::internal {
namespace {

GateSize OneRunner() { return GateSize{1, kWorkBufferBytes, 2, 1}; }

// A job that holds its runner until released.
struct Holder {
  std::latch started{1};
  std::latch release{1};
  GateJob Job() {
    return GateJob{JobClass::kVerify, 1024, [this](LaneTeam&, std::uint8_t*, std::uint32_t) {
                     started.count_down();
                     release.wait();
                   }};
  }
};

struct Counts {
  std::atomic<int> ran{0};
  std::atomic<int> dropped{0};
  GateJob Job() {
    return GateJob{JobClass::kHash, 1024,
                   [this](LaneTeam&, std::uint8_t*, std::uint32_t) { ++ran; }};
  }
  DroppedFn Dropped() {
    return [this] { ++dropped; };
  }
};

TEST(HashGateInstanceTest, RunsJobsInItsOwnMemory) {
  HashGate gate(OneRunner());
  std::latch done(1);
  std::atomic<bool> written{false};
  ASSERT_NE(gate.Submit(GateJob{JobClass::kVerify, 4096,
                                [&](LaneTeam& team, std::uint8_t* memory, std::uint32_t threads) {
                                  if (memory != nullptr && threads == team.size()) {
                                    std::memset(memory, 1, 4096);
                                    written = true;
                                  }
                                  done.count_down();
                                }}),
            0u);
  done.wait();
  EXPECT_TRUE(written);
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return gate.Running() == 0 && gate.DirtyBytes() == 0; }));
  EXPECT_EQ(gate.Started(), 1u);
  EXPECT_EQ(gate.ResidentBytes(), kWorkBufferBytes);
}

TEST(HashGateInstanceTest, DropTakesAWaitingJobOutUnrun) {
  HashGate gate(OneRunner());
  Holder holder;
  const JobId running = gate.Submit(holder.Job());
  holder.started.wait();
  Counts counts;
  const JobId waiting = gate.Submit(counts.Job(), counts.Dropped());
  const JobId other = gate.Submit(counts.Job(), counts.Dropped());
  EXPECT_EQ(gate.Waiting(), 2u);

  EXPECT_TRUE(gate.Drop(waiting));
  EXPECT_EQ(counts.dropped, 1);  // on this thread, before Drop returns
  EXPECT_EQ(gate.Waiting(), 1u);
  EXPECT_FALSE(gate.Drop(waiting));
  EXPECT_FALSE(gate.Drop(running));  // started: not affected
  EXPECT_EQ(gate.Dropped(), 1u);

  holder.release.count_down();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return counts.ran == 1 && gate.Running() == 0; }));
  EXPECT_FALSE(gate.Drop(other));  // it ran
  EXPECT_EQ(counts.dropped, 1);
  EXPECT_EQ(gate.Started(), 2u);
}

// The end of a gate drops what waits, lets the running job finish and joins
// every thread; many gates one after another leave nothing behind.
TEST(HashGateInstanceTest, DestroyedWithJobsRunningAndWaiting) {
  Counts counts;
  Holder holder;
  auto gate = std::make_unique<HashGate>(OneRunner());
  ASSERT_NE(gate->Submit(holder.Job()), 0u);
  holder.started.wait();
  for (int i = 0; i < 3; ++i) ASSERT_NE(gate->Submit(counts.Job(), counts.Dropped()), 0u);
  std::thread end([&] { gate.reset(); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return counts.dropped == 3; }));
  holder.release.count_down();
  end.join();
  EXPECT_EQ(counts.ran, 0);

  for (int i = 0; i < 20; ++i) {
    HashGate g(GateSize{3, 2 * kWorkBufferBytes, 4, 1});
    if (i % 2 == 0) {
      ASSERT_NE(g.Submit(counts.Job()), 0u);
    }
  }
}

}  // namespace
}  // namespace password::internal
