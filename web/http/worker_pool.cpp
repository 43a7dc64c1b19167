#include "web/http/worker_pool.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace web {
namespace {
thread_local WorkerPool* current_pool = nullptr;
thread_local void* current_slot = nullptr;
thread_local int current_away = 0;  // Aways alive on this thread

// Tells the CPU that this is a wait loop: the sibling hyperthread gets the
// core meanwhile. No system call.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

WorkerPool::WorkerPool(size_t workers, std::chrono::nanoseconds spin)
    : workers_(workers), spin_(spin) {
  std::unique_lock lock(mu_);
  slots_.reserve(workers);
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    threads_.emplace_back([this, slot = slots_.back().get()] { loop(*slot, nullptr); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    idle_.clear();
    for (Slot* s : spinning_) s->state.store(kSleeping, std::memory_order_relaxed);
    spinning_.clear();
  }
  back_.notify_all();
  // No thread is made once stopping: the vectors stay as they are.
  for (auto& s : slots_) s->wake.notify_all();
  for (auto& t : threads_) t.join();
}

// The job goes to the thread that went idle last: its stack, caches and
// malloc arena are the warmest.
void WorkerPool::handOut(std::function<void()> job, std::unique_lock<std::mutex>& lock) {
  if (!idle_.empty()) {
    ++working_;
    Slot* slot = idle_.back();
    idle_.pop_back();
    slot->job = std::move(job);
    const int was = slot->state.load(std::memory_order_relaxed);
    if (was == kSpinning) {
      stopSpinning(*slot);
      ++handed_to_spinning_;
    }
    slot->state.store(kHanded, std::memory_order_release);
    lock.unlock();
    // A watching thread sees the state change: no wake-up to pay.
    if (was == kSleeping) slot->wake.notify_one();
    return;
  }
  if (threads_.size() >= workers_ + away_) {
    // A thread is on its way to the queue (one just made, or one between
    // two jobs).
    jobs_.push_back(std::move(job));
    return;
  }
  // Every thread is running or away: one more takes this place.
  ++working_;
  slots_.push_back(std::make_unique<Slot>());
  threads_.emplace_back([this, slot = slots_.back().get(), job = std::move(job)]() mutable {
    loop(*slot, std::move(job));
  });
}

void WorkerPool::Post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  // A job ending soon takes the queue's front before it goes idle: cheaper
  // than a sleeping thread's wake-up, dearer than a watching thread.
  const bool for_ending = spinning_.empty() && ending_ > jobs_.size();
  if (working_ + returning_ >= workers_ || stopping_ || for_ending) {
    jobs_.push_back(std::move(job));
    return;
  }
  handOut(std::move(job), lock);
}

void WorkerPool::EndingSoon() {
  if (current_pool != this || current_away > 0) return;
  Slot* slot = static_cast<Slot*>(current_slot);
  std::lock_guard lock(mu_);
  if (slot->ending) return;
  slot->ending = true;
  ++ending_;
}

// first: the job a new thread was made for (counted already).
void WorkerPool::loop(Slot& slot, std::function<void()> first) {
  current_pool = this;
  current_slot = &slot;
  std::function<void()> job = std::move(first);
  for (;;) {
    const bool ran = static_cast<bool>(job);
    if (ran) {
      job();
      job = nullptr;
    }
    {
      std::lock_guard lock(mu_);
      if (ran) --working_;
      if (slot.ending) {
        slot.ending = false;
        --ending_;
      }
      // An Away that ends takes a free place ahead of the queued jobs.
      if (returning_ > 0 && working_ < workers_) back_.notify_one();
      if (!jobs_.empty() && (working_ + returning_ < workers_ || stopping_)) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
        ++working_;
        continue;
      }
      if (stopping_) return;
      goIdle(slot);
    }
    job = awaitJob(slot);
  }
}

// The most recently idle threads are the ones that watch: they are the
// ones handOut picks first.
void WorkerPool::goIdle(Slot& slot) {
  idle_.push_back(&slot);
  if (spin_.count() <= 0) {
    slot.state.store(kSleeping, std::memory_order_relaxed);
    return;
  }
  if (spinning_.size() >= kMaxSpinning) {
    Slot* oldest = spinning_.front();
    spinning_.erase(spinning_.begin());
    oldest->state.store(kSleeping, std::memory_order_relaxed);
  }
  spinning_.push_back(&slot);
  slot.state.store(kSpinning, std::memory_order_relaxed);
}

std::function<void()> WorkerPool::awaitJob(Slot& slot) {
  const auto until = std::chrono::steady_clock::now() + spin_;
  for (unsigned i = 1;; ++i) {
    const int state = slot.state.load(std::memory_order_acquire);
    if (state == kHanded) {
      // handOut is done with the slot: it is this thread's alone again.
      return takeJob(slot);
    }
    if (state != kSpinning) break;
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    Pause();
  }
  std::unique_lock lock(mu_);
  if (slot.state.load(std::memory_order_relaxed) == kSpinning) {
    stopSpinning(slot);
    slot.state.store(kSleeping, std::memory_order_relaxed);
  }
  slot.wake.wait(lock, [&] {
    return slot.state.load(std::memory_order_relaxed) == kHanded || stopping_;
  });
  if (slot.state.load(std::memory_order_relaxed) != kHanded) return nullptr;
  return takeJob(slot);
}

std::function<void()> WorkerPool::takeJob(Slot& slot) {
  slot.state.store(kBusy, std::memory_order_relaxed);
  std::function<void()> job = std::move(slot.job);
  slot.job = nullptr;
  return job;
}

// With mu_ held.
void WorkerPool::stopSpinning(Slot& slot) {
  auto it = std::find(spinning_.begin(), spinning_.end(), &slot);
  if (it != spinning_.end()) spinning_.erase(it);
}

void WorkerPool::leave() {
  std::unique_lock lock(mu_);
  --working_;
  ++away_;
  if (returning_ > 0) back_.notify_one();
  if (!jobs_.empty() && !stopping_ && working_ + returning_ < workers_) {
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    handOut(std::move(job), lock);
  }
}

void WorkerPool::comeBack() {
  std::unique_lock lock(mu_);
  ++returning_;
  back_.wait(lock, [this] { return working_ < workers_ || stopping_; });
  --returning_;
  --away_;
  ++working_;
}

WorkerPool::Away::Away(WorkerPool* pool) {
  if (pool == nullptr || current_pool != pool) return;
  pool_ = pool;
  ++current_away;
  pool_->leave();
}

WorkerPool::Away::~Away() {
  if (pool_ == nullptr) return;
  pool_->comeBack();
  --current_away;
}

size_t WorkerPool::Threads() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

size_t WorkerPool::Working() {
  std::lock_guard lock(mu_);
  return working_;
}

size_t WorkerPool::Spinning() {
  std::lock_guard lock(mu_);
  return spinning_.size();
}

size_t WorkerPool::HandedToSpinning() {
  std::lock_guard lock(mu_);
  return handed_to_spinning_;
}

}  // namespace web
