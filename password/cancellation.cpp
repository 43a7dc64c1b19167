#include <atomic>
#include <cstdint>

#include "password/cancel_state.h"
#include "password/hash_gate.h"
#include "password/password.h"

namespace password {
namespace {

// Hashes given up before they reached the gate.
std::atomic<std::uint64_t> cancelled_early{0};

}  // namespace

namespace internal {

// Under cancel->mu, so that a Cancel either comes first (nothing is
// queued) or finds the job's id.
Admission SubmitCancellable(GateJob job, DroppedFn dropped, CancelState* cancel) {
  if (cancel == nullptr) {
    return TheHashGate().Submit(std::move(job), std::move(dropped)) != 0 ? Admission::kQueued
                                                                         : Admission::kBusy;
  }
  std::lock_guard lock(cancel->mu);
  if (cancel->cancelled) {
    cancelled_early.fetch_add(1, std::memory_order_relaxed);
    return Admission::kCancelled;
  }
  const JobId id = TheHashGate().Submit(std::move(job), std::move(dropped));
  if (id == 0) return Admission::kBusy;
  cancel->job = id;
  return Admission::kQueued;
}

}  // namespace internal

Cancellation::Cancellation() : state_(std::make_shared<internal::CancelState>()) {}

void Cancellation::Cancel() const {
  internal::JobId job = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    job = state_->job;
  }
  // A job that has started is no longer in the queue: nothing happens.
  if (job != 0) internal::TheHashGate().Drop(job);
}

bool Cancellation::Cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

std::uint64_t HashesStarted() { return internal::GateStarted(); }
std::uint64_t HashesDropped() {
  return internal::GateDropped() + cancelled_early.load(std::memory_order_relaxed);
}

}  // namespace password
