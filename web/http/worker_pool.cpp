#include "web/http/worker_pool.h"

namespace web {
namespace {
thread_local WorkerPool* current_pool = nullptr;
}  // namespace

WorkerPool::WorkerPool(size_t workers) : workers_(workers) {
  std::unique_lock lock(mu_);
  slots_.reserve(workers);
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    threads_.emplace_back([this, slot = slots_.back().get()] { loop(*slot, nullptr); });
  }
}

WorkerPool::~WorkerPool() {
  std::vector<Slot*> idle;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    idle.swap(idle_);
  }
  back_.notify_all();
  for (Slot* s : idle) s->wake.release();
  // No thread is made once stopping: the vector stays as it is.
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
    lock.unlock();
    slot->wake.release();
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
  if (working_ + returning_ >= workers_ || stopping_) {
    jobs_.push_back(std::move(job));
    return;
  }
  handOut(std::move(job), lock);
}

// first: the job a new thread was made for (counted already).
void WorkerPool::loop(Slot& slot, std::function<void()> first) {
  current_pool = this;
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
      // An Away that ends takes a free place ahead of the queued jobs.
      if (returning_ > 0 && working_ < workers_) back_.notify_one();
      if (!jobs_.empty() && (working_ + returning_ < workers_ || stopping_)) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
        ++working_;
        continue;
      }
      if (stopping_) return;
      idle_.push_back(&slot);
    }
    slot.wake.acquire();
    job = std::move(slot.job);
    slot.job = nullptr;
  }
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
  pool_->leave();
}

WorkerPool::Away::~Away() {
  if (pool_ != nullptr) pool_->comeBack();
}

size_t WorkerPool::Threads() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

size_t WorkerPool::Working() {
  std::lock_guard lock(mu_);
  return working_;
}

}  // namespace web
