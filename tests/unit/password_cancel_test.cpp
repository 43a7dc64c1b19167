// Giving a hash up: before it is handed over, while it waits for the gate,
// and after it ran; and the gate's refusals as values, not texts.
#include <atomic>
#include <latch>
#include <vector>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "password/hash_gate.h"
#include "password/password.h"
#include "tests/support/wait.h"

namespace password {
namespace {

using internal::GateJob;
using internal::JobClass;
using internal::LaneTeam;

// Every runner of the process-wide gate busy until released.
struct Occupied {
  explicit Occupied(std::size_t runners) : started(static_cast<std::ptrdiff_t>(runners)) {}
  std::latch started;
  std::latch release{1};
};

std::shared_ptr<Occupied> OccupyGate() {
  const std::size_t runners = internal::TheGateSize().runners;
  auto o = std::make_shared<Occupied>(runners);
  for (std::size_t i = 0; i < runners; ++i) {
    EXPECT_TRUE(internal::SubmitToGate(
        GateJob{JobClass::kVerify, 1024, [o](LaneTeam&, std::uint8_t*, std::uint32_t) {
                  o->started.count_down();
                  o->release.wait();
                }}));
  }
  o->started.wait();
  return o;
}

TEST(CancellationTest, CancelledBeforeHandOverComputesNothing) {
  const std::uint64_t started = HashesStarted();
  Cancellation cancel;
  cancel.Cancel();
  EXPECT_TRUE(cancel.Cancelled());
  std::optional<HashResult> got;
  HashAsync(
      "pw", [&](HashResult r) { got = std::move(r); }, cancel);
  ASSERT_TRUE(got.has_value());  // at once, on this thread
  EXPECT_EQ(got->refusal, Refusal::kDropped);
  EXPECT_EQ(got->error.text(), kErrorDropped);
  EXPECT_EQ(got->value, "");
  EXPECT_EQ(HashesStarted(), started);
}

TEST(CancellationTest, CancelWhileWaitingDropsTheHash) {
  auto occupied = OccupyGate();
  const std::uint64_t started = HashesStarted();
  Cancellation cancel;
  std::optional<HashResult> got;
  HashAsync(
      "pw", [&](HashResult r) { got = std::move(r); }, cancel);
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(HashesWaiting(), 1u);
  const std::uint64_t dropped = HashesDropped();

  cancel.Cancel();
  ASSERT_TRUE(got.has_value());  // on the cancelling thread
  EXPECT_EQ(got->refusal, Refusal::kDropped);
  EXPECT_EQ(got->error.text(), kErrorDropped);
  EXPECT_EQ(HashesWaiting(), 0u);
  EXPECT_EQ(HashesDropped(), dropped + 1);
  cancel.Cancel();  // once only
  EXPECT_EQ(HashesDropped(), dropped + 1);

  occupied->release.count_down();
  ASSERT_TRUE(testsupport::WaitUntil([] { return HashesRunning() == 0; }));
  EXPECT_EQ(HashesStarted(), started);
}

TEST(CancellationTest, CancelAfterTheHashRanChangesNothing) {
  const std::uint64_t started = HashesStarted();
  const std::uint64_t dropped = HashesDropped();
  Cancellation cancel;
  HashResult first;
  std::latch done(1);
  HashAsync(
      "pw",
      [&](HashResult r) {
        first = std::move(r);
        done.count_down();
      },
      cancel);
  done.wait();
  cancel.Cancel();
  EXPECT_EQ(first.refusal, Refusal::kNone);
  EXPECT_FALSE(first.error) << first.error.text();
  EXPECT_EQ(first.value.size(), 97u);
  EXPECT_EQ(HashesDropped(), dropped);
  EXPECT_EQ(HashesStarted(), started + 1);
}

TEST(CancellationTest, FullQueueIsRefusalBusy) {
  auto occupied = OccupyGate();
  std::vector<Cancellation> waiting(internal::kQueueLimit);
  std::atomic<int> dropped{0};
  for (const Cancellation& c : waiting) {
    HashAsync(
        "pw", [&](HashResult r) { dropped += r.refusal == Refusal::kDropped; }, c);
  }
  std::optional<HashResult> got;
  HashAsync("pw", [&](HashResult r) { got = std::move(r); });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->refusal, Refusal::kBusy);
  EXPECT_EQ(got->error.text(), kErrorBusy);
  // Dropping them all leaves nothing to compute.
  for (const Cancellation& c : waiting) c.Cancel();
  EXPECT_EQ(dropped, static_cast<int>(internal::kQueueLimit));
  EXPECT_EQ(HashesWaiting(), 0u);
  occupied->release.count_down();
}

}  // namespace
}  // namespace password
