/*
 * Answers session lookups from a map, but only within a time window that each newer confirmation
 * moves forward. One mutex guards the map, the generation and the confirmed time. A lookup that
 * misses calls Before, asks the store, then calls Put; an Invalidate or Clear in between raises
 * the generation, and that Put then does nothing.
 */
#include "sessions/session_cache.h"

#include <utility>

namespace sessions {

SessionCache::SessionCache(std::chrono::milliseconds lease, size_t capacity)
    : lease_(lease), capacity_(capacity) {}

bool SessionCache::leasedLocked(Clock::time_point now) const {
  // With a lease of 500 ms, 499 ms after the confirmed time still counts and 500 ms does not.
  return confirmed_ && now - *confirmed_ < lease_;
}

SessionCache::Ticket SessionCache::Before(Clock::time_point now) {
  std::lock_guard lock(mu_);
  return {generation_, leasedLocked(now), now};
}

void SessionCache::Put(const Ticket& ticket, const std::string& id, web::SessionValues values,
                       Clock::time_point until) {
  std::lock_guard lock(mu_);
  if (!ticket.leased || ticket.generation != generation_ || capacity_ == 0) return;
  if (entries_.size() >= capacity_ && entries_.find(id) == entries_.end()) {
    std::erase_if(entries_, [&](const auto& e) { return e.second.until <= ticket.at; });
    if (entries_.size() >= capacity_) entries_.clear();
  }
  entries_.insert_or_assign(id, Entry{std::move(values), until});
}

std::optional<web::SessionValues> SessionCache::Get(std::string_view id, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!leasedLocked(now)) return std::nullopt;
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.until <= now) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.values;
}

void SessionCache::Invalidate(std::string_view id) {
  std::lock_guard lock(mu_);
  // Raised even when id is not held: a lookup may be under way, and its older answer must not be
  // stored.
  ++generation_;
  if (auto it = entries_.find(id); it != entries_.end()) entries_.erase(it);
}

void SessionCache::Clear() {
  std::lock_guard lock(mu_);
  ++generation_;
  entries_.clear();
  confirmed_.reset();
}

void SessionCache::Confirm(Clock::time_point sent) {
  std::lock_guard lock(mu_);
  // An older confirmation arriving late must not shorten the lease.
  if (!confirmed_ || sent > *confirmed_) confirmed_ = sent;
}

bool SessionCache::Leased(Clock::time_point now) {
  std::lock_guard lock(mu_);
  return leasedLocked(now);
}

size_t SessionCache::Size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace sessions
