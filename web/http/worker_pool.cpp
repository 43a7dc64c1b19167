/*
 * Hands each job straight to an idle thread, or queues it when none is idle. A thread looks at the
 * queue before it lists itself as idle, under the same lock, so jobs_ and idle_ are never both
 * non-empty. A slot leaves idle_ before its semaphore is released, so one wake-up matches one
 * wait.
 */
#include "web/http/worker_pool.h"

namespace web {

WorkerPool::WorkerPool(size_t threads) {
  slots_.reserve(threads);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    threads_.emplace_back([this, slot = slots_.back().get()] { loop(*slot); });
  }
}

WorkerPool::~WorkerPool() {
  std::vector<Slot*> idle;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    idle.swap(idle_);
  }
  for (Slot* s : idle) s->wake.release();
  for (auto& t : threads_) t.join();
}

// The job goes to the thread that went idle last: its stack, caches and
// malloc arena are the warmest.
void WorkerPool::Post(std::function<void()> job) {
  Slot* slot = nullptr;
  {
    std::lock_guard lock(mu_);
    if (idle_.empty()) {
      jobs_.push_back(std::move(job));
      return;
    }
    slot = idle_.back();
    idle_.pop_back();
    slot->job = std::move(job);
  }
  slot->wake.release();
}

void WorkerPool::loop(Slot& slot) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      // Tested before stopping_, so queued jobs still run during shutdown.
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else if (stopping_) {
        return;
      } else {
        idle_.push_back(&slot);
      }
    }
    if (!job) {
      slot.wake.acquire();
      job = std::move(slot.job);
      // A moved-from std::function has an unspecified state; clearing it keeps a later stop
      // wake-up from looking like a job.
      slot.job = nullptr;
      if (!job) continue;  // woken to stop
    }
    job();
  }
}

}  // namespace web
