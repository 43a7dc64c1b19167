/*
 * Counts body bytes against one shared limit without a lock; each lease takes only its growth and
 * returns its whole share once.
 */
#include "web/body_budget.h"

#include <utility>

namespace web {

bool BodyBudget::TryTake(uint64_t n) {
  uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids the overflow that used + n could hit. A failed exchange reloads used, so
    // the test runs again.
    if (n > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

void BodyBudget::Give(uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

BodyLease::BodyLease(BodyLease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      held_(std::exchange(other.held_, 0)) {}

BodyLease& BodyLease::operator=(BodyLease&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool BodyLease::GrowTo(uint64_t total) {
  if (total <= held_) return true;
  // A lease holding 4096 that needs 10000 takes only 5904 more.
  if (budget_ == nullptr || !budget_->TryTake(total - held_)) return false;
  held_ = total;
  return true;
}

void BodyLease::Release() {
  if (budget_ != nullptr && held_ > 0) budget_->Give(held_);
  // Zeroing keeps a second Release from giving the bytes back twice.
  held_ = 0;
}

}  // namespace web
