#include "password/gate_scheduler.h"

#include <algorithm>
#include <utility>

#include "password/work_buffer.h"

namespace password::internal {

GateScheduler::GateScheduler(const GateSize& size) : size_(size), runners_(size.runners) {}

std::size_t GateScheduler::Need(const GateJob& job) {
  return job.memory_bytes <= kWorkBufferBytes ? kWorkBufferBytes
                                              : RoundUp(job.memory_bytes, kHugePageBytes);
}

JobId GateScheduler::Submit(GateJob job, DroppedFn dropped, std::optional<std::size_t>* wake) {
  wake->reset();
  auto& queue = queues_[static_cast<int>(job.job_class)];
  if (stopping_ || queue.size() >= kQueueLimit) return 0;
  const JobId id = next_id_++;
  queue.push_back(Queued{id, std::move(job), std::move(dropped)});
  // A runner wiping its idle buffer looks for work within one piece and
  // takes the job with its buffer warm, sparing the rest of the wipe; a
  // sleeping one is woken only for jobs beyond those. One job, one runner:
  // whether a job can start changes for all runners alike, and only when a
  // job ends (which wakes them all). The one that went idle last, so that a
  // steady trickle of hashes keeps to one runner, its buffer and its team
  // warm.
  if (Waiting() > wiping_ && !idle_.empty()) {
    *wake = idle_.back();
    idle_.pop_back();
  }
  return id;
}

std::optional<DroppedFn> GateScheduler::Remove(JobId id, std::vector<std::size_t>* wake) {
  wake->clear();
  for (auto& queue : queues_) {
    auto it =
        std::find_if(queue.begin(), queue.end(), [id](const Queued& q) { return q.id == id; });
    if (it == queue.end()) continue;
    DroppedFn dropped = std::move(it->dropped);
    queue.erase(it);
    ++removed_;
    // The job may have been a head waiting for the budget, holding back
    // smaller ones behind it.
    *wake = wakeAllIfWaiting();
    return dropped;
  }
  return std::nullopt;
}

std::vector<DroppedFn> GateScheduler::Stop(std::vector<std::size_t>* wake) {
  stopping_ = true;
  std::vector<DroppedFn> left;
  for (auto& queue : queues_) {
    for (Queued& q : queue) left.push_back(std::move(q.dropped));
    queue.clear();
  }
  removed_ += left.size();
  wake->swap(idle_);
  idle_.clear();
  return left;
}

std::size_t GateScheduler::ResidentBytes() const {
  std::size_t total = 0;
  for (const RunnerState& r : runners_) {
    if (r.kept_resident) total += kWorkBufferBytes;
    total += r.own_mapping;
  }
  return total;
}

std::size_t GateScheduler::DirtyBytes() const {
  std::size_t total = 0;
  for (const RunnerState& r : runners_) total += r.dirty;
  return total;
}

// The queue to serve next, or nullptr when the job at its head cannot be
// admitted yet. The head of a queue is never passed over, so a large job is
// not starved by smaller ones behind it; a job larger than the whole budget
// runs alone.
std::deque<GateScheduler::Queued>* GateScheduler::pick() {
  std::deque<Queued>* first = &queues_[turn_];
  std::deque<Queued>* second = &queues_[1 - turn_];
  std::deque<Queued>* queue = !first->empty() ? first : second;
  if (queue->empty()) return nullptr;
  const std::size_t need = Need(queue->front().job);
  if (running_ + wiping_ > 0 && in_use_ + need > size_.memory_budget_bytes) {
    return nullptr;
  }
  return queue;
}

// The kept buffers that no running job uses and whose pages must go for the
// resident hash memory to fit the larger of the budget and what runs.
std::vector<std::size_t> GateScheduler::trim() {
  std::vector<std::size_t> drop;
  const std::size_t cap = std::max(size_.memory_budget_bytes, in_use_);
  for (std::size_t i = 0; i < runners_.size(); ++i) {
    if (ResidentBytes() <= cap) break;
    RunnerState& r = runners_[i];
    if (r.kept_resident && !r.uses_kept) {
      r.kept_resident = false;
      r.dirty = 0;  // the kernel hands back zeros
      drop.push_back(i);
    }
  }
  return drop;
}

Step GateScheduler::Next(std::size_t runner) {
  RunnerState& r = runners_[runner];
  Step step;
  if (stopping_) {
    step.kind = Step::Kind::kStop;
    return step;
  }
  std::deque<Queued>* queue = pick();
  if (queue != nullptr) return startRun(runner, *queue);
  if (r.dirty > 0) return startWipe(r);
  idle_.push_back(runner);
  step.kind = Step::Kind::kSleep;
  return step;
}

// Idle: the last hash's memory is wiped a piece at a time from the end, on
// the runner's thread alone, looking for work between pieces, so that it
// neither delays a new job nor takes cores from other runners'. Meanwhile
// the buffer counts as in use, so that no job is admitted that would need
// its pages dropped.
Step GateScheduler::startWipe(RunnerState& r) {
  Step step;
  step.kind = Step::Kind::kWipe;
  step.wipe_end = r.dirty;
  step.wipe_begin = r.dirty > kIdleWipePiece ? r.dirty - kIdleWipePiece : 0;
  r.uses_kept = true;
  ++wiping_;
  in_use_ += kWorkBufferBytes;
  return step;
}

std::vector<std::size_t> GateScheduler::Wiped(std::size_t runner) {
  RunnerState& r = runners_[runner];
  --wiping_;
  in_use_ -= kWorkBufferBytes;
  r.uses_kept = false;
  r.dirty = r.dirty > kIdleWipePiece ? r.dirty - kIdleWipePiece : 0;
  // A job that waited for the budget may start now.
  return wakeAllIfWaiting();
}

Step GateScheduler::startRun(std::size_t runner, std::deque<Queued>& queue) {
  RunnerState& r = runners_[runner];
  Step step;
  step.kind = Step::Kind::kRun;
  RunPlan& plan = step.run;
  plan.job = std::move(queue.front().job);
  queue.pop_front();
  turn_ = 1 - turn_;
  ++running_;
  ++started_;
  plan.need = Need(plan.job);
  // The whole team while there are cores for it, half of it beyond.
  plan.threads = running_ <= size_.wide_hashes
                     ? size_.threads_per_runner
                     : std::max<std::uint32_t>(1, size_.threads_per_runner / 2);
  in_use_ += plan.need;
  r.need = plan.need;
  plan.uses_kept = plan.need == kWorkBufferBytes;
  r.uses_kept = plan.uses_kept;
  if (!plan.uses_kept) r.own_mapping = plan.need;
  step.drop_pages = trim();
  peak_ = std::max(peak_, ResidentBytes());
  if (plan.uses_kept) {
    plan.fault_kept = !r.kept_resident;
    r.kept_resident = true;
    // Every hash writes all of its memory in its first pass: only what lies
    // beyond it of the last one's is wiped first.
    if (r.dirty > plan.job.memory_bytes) {
      plan.wipe_from = plan.job.memory_bytes;
      plan.wipe_to = r.dirty;
    }
    r.dirty = plan.job.memory_bytes;
  }
  return step;
}

std::vector<std::size_t> GateScheduler::Finished(std::size_t runner, bool kept_mapped) {
  RunnerState& r = runners_[runner];
  if (r.uses_kept && !kept_mapped) {
    r.kept_resident = false;
    r.dirty = 0;
  }
  --running_;
  in_use_ -= r.need;
  r.need = 0;
  r.uses_kept = false;
  r.own_mapping = 0;
  // Its budget is free: a job that waited for it may start now.
  return wakeAllIfWaiting();
}

// Whether a job can start has changed for all idle runners alike.
std::vector<std::size_t> GateScheduler::wakeAllIfWaiting() {
  std::vector<std::size_t> wake;
  if (Waiting() > 0) wake.swap(idle_);
  return wake;
}

}  // namespace password::internal
