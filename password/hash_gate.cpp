#include "password/hash_gate.h"

#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

#include "password/work_buffer.h"

namespace password::internal {

struct HashGate::Runner {
  Runner(std::size_t i, std::uint32_t threads) : index(i), team(threads) {}
  const std::size_t index;
  ThreadTeam team;
  std::uint8_t* kept = nullptr;  // kWorkBufferBytes, mapped on first need
  // Waiting for work; signalled (under mu_) when it may have some.
  std::condition_variable wake;
  bool signalled = false;
  std::thread thread;
};

HashGate::HashGate(const GateSize& size) : scheduler_(size) {
  runners_.reserve(size.runners);
  for (std::size_t i = 0; i < size.runners; ++i) {
    runners_.push_back(std::make_unique<Runner>(i, size.threads_per_runner));
  }
  for (auto& runner : runners_) {
    runner->thread = std::thread([this, r = runner.get()] { runnerLoop(*r); });
  }
}

HashGate::~HashGate() {
  std::vector<DroppedFn> left;
  {
    std::lock_guard lock(mu_);
    std::vector<std::size_t> idle;
    left = scheduler_.Stop(&idle);
    wake(idle);
  }
  for (DroppedFn& dropped : left) {
    if (dropped) dropped();
  }
  for (auto& runner : runners_) runner->thread.join();
  for (auto& runner : runners_) UnmapWorkBuffer(runner->kept, kWorkBufferBytes);
}

JobId HashGate::Submit(GateJob job, DroppedFn dropped) {
  std::lock_guard lock(mu_);
  std::optional<std::size_t> one;
  const JobId id = scheduler_.Submit(std::move(job), std::move(dropped), &one);
  if (one) wake({*one});
  return id;
}

bool HashGate::Drop(JobId id) {
  std::optional<DroppedFn> dropped;
  {
    std::lock_guard lock(mu_);
    std::vector<std::size_t> idle;
    dropped = scheduler_.Remove(id, &idle);
    wake(idle);
  }
  if (!dropped) return false;
  if (*dropped) (*dropped)();
  return true;
}

// Under mu_.
void HashGate::wake(const std::vector<std::size_t>& runners) {
  for (std::size_t i : runners) {
    Runner& r = *runners_[i];
    r.signalled = true;
    r.wake.notify_one();
  }
}

void HashGate::runnerLoop(Runner& runner) {
  std::unique_lock lock(mu_);
  for (;;) {
    Step step = scheduler_.Next(runner.index);
    // Before the lock goes, so that no runner starts on a buffer while its
    // pages go.
    for (std::size_t i : step.drop_pages) {
      DropPages(runners_[i]->kept, kWorkBufferBytes);
    }
    switch (step.kind) {
      case Step::Kind::kStop:
        return;
      case Step::Kind::kSleep:
        runner.signalled = false;
        runner.wake.wait(lock, [&] { return runner.signalled; });
        break;
      case Step::Kind::kWipe:
        lock.unlock();
        WipeHere(runner.kept, step.wipe_begin, step.wipe_end);
        lock.lock();
        wake(scheduler_.Wiped(runner.index));
        break;
      case Step::Kind::kRun:
        lock.unlock();
        runJob(runner, step.run);
        lock.lock();
        wake(scheduler_.Finished(runner.index, runner.kept != nullptr));
        break;
    }
  }
}

// Outside the lock: runner.kept is this runner's own while its job runs.
void HashGate::runJob(Runner& runner, RunPlan& plan) {
  std::uint8_t* memory = nullptr;
  if (plan.uses_kept) {
    if (runner.kept == nullptr) {
      runner.kept = MapWorkBuffer(kWorkBufferBytes);
    } else if (plan.fault_kept) {
      Prefault(runner.kept, kWorkBufferBytes);
    }
    memory = runner.kept;
    if (memory != nullptr) {
      WipeOnTeam(runner.team, plan.threads, memory, plan.wipe_from, plan.wipe_to);
    }
  } else {
    memory = MapWorkBuffer(plan.need);
  }
  plan.job.run(runner.team, memory, plan.threads);
  // Drop what the job holds outside the lock.
  plan.job.run = nullptr;
  if (!plan.uses_kept) UnmapWorkBuffer(memory, plan.need);
}

std::size_t HashGate::Running() const {
  std::lock_guard lock(mu_);
  return scheduler_.Running();
}

std::size_t HashGate::Waiting() const {
  std::lock_guard lock(mu_);
  return scheduler_.Waiting();
}

std::size_t HashGate::Idle() const {
  std::lock_guard lock(mu_);
  return scheduler_.Idle();
}

std::size_t HashGate::ResidentBytes() const {
  std::lock_guard lock(mu_);
  return scheduler_.ResidentBytes();
}

std::size_t HashGate::PeakResidentBytes() const {
  std::lock_guard lock(mu_);
  return scheduler_.PeakResidentBytes();
}

std::size_t HashGate::DirtyBytes() const {
  std::lock_guard lock(mu_);
  return scheduler_.DirtyBytes();
}

std::uint64_t HashGate::Started() const {
  std::lock_guard lock(mu_);
  return scheduler_.Started();
}

std::uint64_t HashGate::Dropped() const {
  std::lock_guard lock(mu_);
  return scheduler_.Removed();
}

HashGate& TheHashGate() {
  static HashGate* const gate = new HashGate(TheGateSize());
  return *gate;
}

bool SubmitToGate(GateJob job) { return TheHashGate().Submit(std::move(job)) != 0; }

std::size_t GateRunning() { return TheHashGate().Running(); }
std::size_t GateWaiting() { return TheHashGate().Waiting(); }
std::size_t GateIdle() { return TheHashGate().Idle(); }
std::size_t GateResidentBytes() { return TheHashGate().ResidentBytes(); }
std::size_t GatePeakResidentBytes() { return TheHashGate().PeakResidentBytes(); }
std::size_t GateDirtyBytes() { return TheHashGate().DirtyBytes(); }
std::uint64_t GateStarted() { return TheHashGate().Started(); }
std::uint64_t GateDropped() { return TheHashGate().Dropped(); }

}  // namespace password::internal
