/*
 * Keeps a table of open entries and tells them that a stop has begun. The flag is set and the
 * table changed under one mutex, so Add and Begin cannot both run the same callback.
 */
#include "web/http/drain.h"

#include <vector>

namespace web {

Drain::Id Drain::Add(std::function<void()> on_stop) {
  std::unique_lock lock(mu_);
  Id id = next_++;
  if (stopping()) {
    // Kept without a callback, so that WaitUntilEmpty still waits for this entry.
    open_.emplace(id, nullptr);
    lock.unlock();
    on_stop();
    return id;
  }
  open_.emplace(id, std::move(on_stop));
  return id;
}

void Drain::Remove(Id id) {
  std::lock_guard lock(mu_);
  open_.erase(id);
  if (open_.empty()) empty_.notify_all();
}

size_t Drain::Open() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

void Drain::Begin() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mu_);
    if (stopping_.exchange(true)) return;
    for (auto& [id, fn] : open_) {
      if (fn) calls.push_back(std::move(fn));
      fn = nullptr;
    }
  }
  // Run without the lock, so that a callback may itself call Remove.
  for (auto& fn : calls) fn();
}

bool Drain::WaitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return empty_.wait_until(lock, deadline, [this] { return open_.empty(); });
}

}  // namespace web
