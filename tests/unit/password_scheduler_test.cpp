// The hash gate's decisions without threads or memory: the memory bound,
// the bounded queues and their turns, which runner a job wakes, the wiping
// of what a job left, larger jobs, and jobs dropped while they wait.
#include <cstddef>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "password/gate_scheduler.h"

namespace password::internal {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
using Kind = Step::Kind;

GateJob Job(std::size_t bytes = 1024, JobClass job_class = JobClass::kVerify) {
  return GateJob{job_class, bytes, [](LaneTeam&, std::uint8_t*, std::uint32_t) {}};
}

GateSize Size(std::size_t runners, std::size_t budget_buffers, std::uint32_t threads = 4,
              std::size_t wide = 1) {
  return GateSize{runners, budget_buffers * kWorkBufferBytes, threads, wide};
}

// Puts runners to sleep in the order given: the last one idled last.
void Idle(GateScheduler& s, const std::vector<std::size_t>& order) {
  for (std::size_t r : order) ASSERT_EQ(s.Next(r).kind, Kind::kSleep) << r;
}

JobId Submit(GateScheduler& s, GateJob job, std::optional<std::size_t>* wake = nullptr) {
  std::optional<std::size_t> ignored;
  return s.Submit(std::move(job), nullptr, wake != nullptr ? wake : &ignored);
}

TEST(GateSchedulerTest, AJobWakesOneRunnerTheOneIdleLast) {
  GateScheduler s(Size(3, 3));
  Idle(s, {0, 1, 2});
  std::optional<std::size_t> wake;
  ASSERT_NE(Submit(s, Job(), &wake), 0u);
  EXPECT_EQ(wake, 2u);
  ASSERT_NE(Submit(s, Job(), &wake), 0u);
  EXPECT_EQ(wake, 1u);
  EXPECT_EQ(s.Next(2).kind, Kind::kRun);
  EXPECT_EQ(s.Next(1).kind, Kind::kRun);
  EXPECT_EQ(s.Running(), 2u);
  EXPECT_EQ(s.Waiting(), 0u);
}

TEST(GateSchedulerTest, RunningJobsStayWithinTheMemoryBudget) {
  GateScheduler s(Size(3, 2));
  ASSERT_NE(Submit(s, Job()), 0u);
  ASSERT_NE(Submit(s, Job()), 0u);
  ASSERT_NE(Submit(s, Job()), 0u);
  EXPECT_EQ(s.Next(0).kind, Kind::kRun);
  EXPECT_EQ(s.Next(1).kind, Kind::kRun);
  // A third buffer would pass the budget: the runner waits.
  EXPECT_EQ(s.Next(2).kind, Kind::kSleep);
  EXPECT_EQ(s.Waiting(), 1u);
  // A job's end wakes the idle runners, and the job may start then.
  EXPECT_EQ(s.Finished(0, true), std::vector<std::size_t>{2});
  EXPECT_EQ(s.Next(2).kind, Kind::kRun);
  EXPECT_EQ(s.PeakResidentBytes(), 2 * kWorkBufferBytes);
}

TEST(GateSchedulerTest, QueuesAreBoundedPerClass) {
  GateScheduler s(Size(1, 1));
  for (std::size_t i = 0; i < kQueueLimit; ++i) {
    ASSERT_NE(Submit(s, Job(1024, JobClass::kHash)), 0u) << i;
  }
  EXPECT_EQ(Submit(s, Job(1024, JobClass::kHash)), 0u);
  EXPECT_NE(Submit(s, Job(1024, JobClass::kVerify)), 0u);
  EXPECT_EQ(s.Waiting(), kQueueLimit + 1);
}

TEST(GateSchedulerTest, ClassesAreServedInTurn) {
  GateScheduler s(Size(1, 1));
  for (int i = 0; i < 3; ++i) ASSERT_NE(Submit(s, Job(1024, JobClass::kHash)), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_NE(Submit(s, Job(1024, JobClass::kVerify)), 0u);
  std::vector<JobClass> order;
  for (int i = 0; i < 6; ++i) {
    Step step = s.Next(0);
    ASSERT_EQ(step.kind, Kind::kRun);
    order.push_back(step.run.job.job_class);
    (void)s.Finished(0, true);
  }
  const std::vector<JobClass> want{JobClass::kVerify, JobClass::kHash,   JobClass::kVerify,
                                   JobClass::kHash,   JobClass::kVerify, JobClass::kHash};
  EXPECT_EQ(order, want);
}

TEST(GateSchedulerTest, HashesBeyondTheWideOnesGetHalfATeam) {
  GateScheduler s(Size(3, 3, /*threads=*/4, /*wide=*/1));
  for (int i = 0; i < 3; ++i) ASSERT_NE(Submit(s, Job()), 0u);
  EXPECT_EQ(s.Next(0).run.threads, 4u);
  EXPECT_EQ(s.Next(1).run.threads, 2u);
  EXPECT_EQ(s.Next(2).run.threads, 2u);
}

// An idle runner wipes what its job left, one piece at a time from the end,
// looking for work between pieces; the buffer counts as in use meanwhile.
TEST(GateSchedulerTest, IdleRunnerWipesPieceByPieceAsBufferInUse) {
  GateScheduler s(Size(2, 1));
  ASSERT_NE(Submit(s, Job(2 * kMiB + 5)), 0u);
  Step run = s.Next(0);
  ASSERT_EQ(run.kind, Kind::kRun);
  (void)s.Finished(0, true);
  EXPECT_EQ(s.DirtyBytes(), 2 * kMiB + 5);

  Step wipe = s.Next(0);
  ASSERT_EQ(wipe.kind, Kind::kWipe);
  EXPECT_EQ(wipe.wipe_begin, kMiB + 5);
  EXPECT_EQ(wipe.wipe_end, 2 * kMiB + 5);
  // While it wipes, a job does not fit the budget of one buffer, and no
  // sleeping runner is woken for it: the wiping one takes it.
  Idle(s, {1});
  std::optional<std::size_t> wake;
  ASSERT_NE(Submit(s, Job(), &wake), 0u);
  EXPECT_FALSE(wake.has_value());
  EXPECT_EQ(s.Wiped(0), std::vector<std::size_t>{1});
  EXPECT_EQ(s.DirtyBytes(), kMiB + 5);
  Step next = s.Next(0);
  ASSERT_EQ(next.kind, Kind::kRun);
  // The job overwrites its own 1024 bytes; the rest of what is left goes
  // first.
  EXPECT_EQ(next.run.wipe_from, 1024u);
  EXPECT_EQ(next.run.wipe_to, kMiB + 5);
  (void)s.Finished(0, true);

  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (Step w = s.Next(0); w.kind == Kind::kWipe; w = s.Next(0)) {
    pieces.emplace_back(w.wipe_begin, w.wipe_end);
    (void)s.Wiped(0);
  }
  EXPECT_EQ(pieces, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1024}}));
  EXPECT_EQ(s.DirtyBytes(), 0u);
}

// A job larger than a buffer gets its own mapping; one larger than the whole
// budget waits to run alone, and idle buffers drop their pages meanwhile.
TEST(GateSchedulerTest, LargeJobRunsAloneAndIdleBuffersDropPages) {
  GateScheduler s(Size(2, 2));
  ASSERT_NE(Submit(s, Job()), 0u);
  ASSERT_NE(Submit(s, Job()), 0u);
  ASSERT_EQ(s.Next(0).kind, Kind::kRun);
  ASSERT_EQ(s.Next(1).kind, Kind::kRun);
  (void)s.Finished(0, true);
  const std::size_t large = 3 * kWorkBufferBytes;
  ASSERT_NE(Submit(s, Job(large)), 0u);
  // Runner 1 still runs: the large job may not start beside it. Runner 0
  // first wipes its buffer.
  Step step = s.Next(0);
  while (step.kind == Kind::kWipe) {
    (void)s.Wiped(0);
    step = s.Next(0);
  }
  EXPECT_EQ(step.kind, Kind::kSleep);
  EXPECT_EQ(s.Finished(1, true), std::vector<std::size_t>{0});
  Step run = s.Next(0);
  ASSERT_EQ(run.kind, Kind::kRun);
  EXPECT_FALSE(run.run.uses_kept);
  EXPECT_EQ(run.run.need, large);
  // Both kept buffers are idle (runner 0's job has its own mapping): their
  // pages go, so that what is resident stays within the larger of the budget
  // and the job.
  EXPECT_EQ(run.drop_pages, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(s.ResidentBytes(), large);
  EXPECT_EQ(s.DirtyBytes(), 0u);
  (void)s.Finished(0, true);
  EXPECT_EQ(s.ResidentBytes(), 0u);
  // The next usual job faults its buffer's pages in again.
  ASSERT_NE(Submit(s, Job()), 0u);
  Step again = s.Next(1);
  ASSERT_EQ(again.kind, Kind::kRun);
  EXPECT_TRUE(again.run.fault_kept);
  EXPECT_TRUE(again.run.uses_kept);
}

TEST(GateSchedulerTest, RemovedJobLeavesAtOnceUnrun) {
  GateScheduler s(Size(1, 1));
  ASSERT_NE(Submit(s, Job()), 0u);
  ASSERT_EQ(s.Next(0).kind, Kind::kRun);
  int dropped = 0;
  std::optional<std::size_t> wake;
  const JobId id = s.Submit(
      Job(), [&] { ++dropped; }, &wake);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(s.Waiting(), 1u);
  std::vector<std::size_t> woken;
  std::optional<DroppedFn> fn = s.Remove(id, &woken);
  ASSERT_TRUE(fn.has_value());
  (*fn)();
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(s.Waiting(), 0u);
  EXPECT_EQ(s.Removed(), 1u);
  // Gone: neither removed again nor run.
  EXPECT_FALSE(s.Remove(id, &woken).has_value());
  (void)s.Finished(0, true);
  Step next = s.Next(0);
  EXPECT_NE(next.kind, Kind::kRun);
  EXPECT_EQ(s.Started(), 1u);
}

TEST(GateSchedulerTest, RemovingAStartedJobDoesNothing) {
  GateScheduler s(Size(1, 1));
  const JobId id = Submit(s, Job());
  ASSERT_EQ(s.Next(0).kind, Kind::kRun);
  std::vector<std::size_t> woken;
  EXPECT_FALSE(s.Remove(id, &woken).has_value());
  EXPECT_EQ(s.Removed(), 0u);
  EXPECT_EQ(s.Running(), 1u);
}

// A large job at the head holds back the small ones behind it; once it is
// removed, the idle runners are woken for them.
TEST(GateSchedulerTest, RemovingAWaitingHeadWakesTheIdle) {
  GateScheduler s(Size(2, 2));
  ASSERT_NE(Submit(s, Job()), 0u);
  ASSERT_EQ(s.Next(0).kind, Kind::kRun);
  const JobId large = Submit(s, Job(3 * kWorkBufferBytes));
  ASSERT_NE(Submit(s, Job()), 0u);
  Idle(s, {1});
  std::vector<std::size_t> woken;
  ASSERT_TRUE(s.Remove(large, &woken).has_value());
  EXPECT_EQ(woken, std::vector<std::size_t>{1});
  EXPECT_EQ(s.Next(1).kind, Kind::kRun);
}

TEST(GateSchedulerTest, StopHandsBackTheWaitingAndStopsRunners) {
  GateScheduler s(Size(2, 1));
  ASSERT_NE(Submit(s, Job()), 0u);
  ASSERT_EQ(s.Next(0).kind, Kind::kRun);
  int dropped = 0;
  std::optional<std::size_t> wake;
  ASSERT_NE(s.Submit(
                Job(), [&] { ++dropped; }, &wake),
            0u);
  Idle(s, {1});
  std::vector<std::size_t> woken;
  std::vector<DroppedFn> left = s.Stop(&woken);
  ASSERT_EQ(left.size(), 1u);
  left[0]();
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(woken, std::vector<std::size_t>{1});
  EXPECT_EQ(s.Submit(Job(), nullptr, &wake), 0u);
  EXPECT_EQ(s.Next(1).kind, Kind::kStop);
  (void)s.Finished(0, true);
  EXPECT_EQ(s.Next(0).kind, Kind::kStop);
}

}  // namespace
}  // namespace password::internal
