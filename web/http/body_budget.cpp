#include "web/http/body_budget.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace web {

uint64_t BodyBudget::in_use() const {
  std::lock_guard lock(mu_);
  return used_;
}

bool BodyBudget::grow(const std::string& client, uint64_t held, uint64_t total, uint64_t quota) {
  const uint64_t n = total - held;
  std::lock_guard lock(mu_);
  // Subtracting from the limit cannot overflow as a sum could; used_ never passes limit_.
  if (n > limit_ - used_) return false;
  if (total > kSmallBody && total > quota) {
    // A request counts as large once it passes kSmallBody, with all it holds
    // beyond its declared share.
    const uint64_t counted = std::max(held, quota);
    // With no quota, growing from 60 to 70 KiB adds all 70, since none counted as large before;
    // from 70 to 80 adds 10. With a quota of 100, growing from 90 to 120 adds 20.
    const uint64_t large_n = counted > kSmallBody ? total - counted : total - quota;
    uint64_t& mine = large_by_client_[client];
    if (large_n > large_limit() - large_used_ || large_n > client_limit() - mine) {
      // Drops the zero entry the lookup may have made, so refused clients leave nothing behind.
      if (mine == 0) large_by_client_.erase(client);
      return false;
    }
    mine += large_n;
    large_used_ += large_n;
  }
  used_ += n;
  return true;
}

bool BodyBudget::declare(const std::string& client, uint64_t length) {
  std::lock_guard lock(mu_);
  uint64_t& mine = large_by_client_[client];
  if (length > large_limit() - large_used_ || length > client_limit() - mine) {
    if (mine == 0) large_by_client_.erase(client);
    return false;
  }
  mine += length;
  large_used_ += length;
  return true;
}

void BodyBudget::give(const std::string& client, uint64_t held, uint64_t quota) {
  std::lock_guard lock(mu_);
  used_ -= held;
  // The same share grow and declare built up: 10 KiB held under a quota of 100 returns 10 to used_
  // but 100 here.
  const uint64_t large = std::max(quota, held > kSmallBody ? held : 0);
  if (large > 0) {
    large_used_ -= large;
    auto it = large_by_client_.find(client);
    if (it != large_by_client_.end() && (it->second -= large) == 0) large_by_client_.erase(it);
  }
}

void BodyBudget::shrink(const std::string& client, uint64_t held, uint64_t total, uint64_t quota) {
  // What a request holds of the large bodies' room, as grow counts it.
  auto large = [quota](uint64_t h) { return h > kSmallBody ? std::max(h, quota) : quota; };
  const uint64_t less = large(held) - large(total);
  std::lock_guard lock(mu_);
  used_ -= held - total;
  if (less > 0) {
    large_used_ -= less;
    auto it = large_by_client_.find(client);
    if (it != large_by_client_.end() && (it->second -= less) == 0) large_by_client_.erase(it);
  }
}

void GiveLargeBuffersBack() { (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer)); }

BodyLease::BodyLease(BodyLease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      client_(std::move(other.client_)),
      held_(std::exchange(other.held_, 0)),
      quota_(std::exchange(other.quota_, 0)) {}

BodyLease& BodyLease::operator=(BodyLease&& other) noexcept {
  if (this != &other) {
    // Must use the old budget and client, before they are overwritten.
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    client_ = std::move(other.client_);
    held_ = std::exchange(other.held_, 0);
    quota_ = std::exchange(other.quota_, 0);
  }
  return *this;
}

bool BodyLease::GrowTo(uint64_t total) {
  if (total <= held_) return true;
  if (budget_ == nullptr || !budget_->grow(client_, held_, total, quota_)) return false;
  held_ = total;
  return true;
}

void BodyLease::ShrinkTo(uint64_t total) {
  if (total >= held_ || budget_ == nullptr) return;
  budget_->shrink(client_, held_, total, quota_);
  held_ = total;
}

bool BodyLease::Declare(uint64_t length) {
  if (length <= BodyBudget::kSmallBody || length <= quota_) return true;
  // Refused once bytes are held, as grow may already have counted them as large. Raising a quota
  // from 100 to 150 KiB takes only 50 more.
  if (budget_ == nullptr || held_ > 0 || !budget_->declare(client_, length - quota_)) return false;
  quota_ = length;
  return true;
}

void BodyLease::Release() {
  if (budget_ != nullptr && (held_ > 0 || quota_ > 0)) budget_->give(client_, held_, quota_);
  // Zeroed so that a second Release, or the destructor, gives nothing back twice.
  held_ = 0;
  quota_ = 0;
}

}  // namespace web
