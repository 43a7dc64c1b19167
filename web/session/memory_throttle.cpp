#include "web/session/memory_throttle.h"

#include <algorithm>

namespace web {
namespace {

// Kinds apart, so that a login name can never be taken for an address.
std::string LoginKey(std::string_view login) { return "l" + std::string(ThrottleKey(login)); }
std::string AddressKey(std::string_view address) { return "a" + std::string(address); }

}  // namespace

std::string_view ThrottleKey(std::string_view login) {
  return login.substr(0, std::min(login.size(), kThrottleKeyBytes));
}

MemoryThrottle::MemoryThrottle(ThrottleLimits limits, Clock clock)
    : limits_(limits),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

MemoryThrottle::Entry& MemoryThrottle::entry(const std::string& key,
                                             std::chrono::steady_clock::time_point now) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // The most recently used goes last, so that an entry just taken (the
    // login's, while the address's is made) is never the one dropped.
    order_.splice(order_.end(), order_, it->second.order);
    if (now - it->second.start < limits_.window) return it->second;
  }
  if (it == entries_.end()) {
    while (!order_.empty() && static_cast<int64_t>(entries_.size()) >= limits_.entries) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
    it = entries_.emplace(key, Entry{0, now, std::prev(order_.end())}).first;
  } else {
    it->second.count = 0;
    it->second.start = now;
  }
  return it->second;
}

int64_t MemoryThrottle::waitFor(const Entry& e, std::chrono::steady_clock::time_point now) const {
  auto left = std::chrono::ceil<std::chrono::seconds>(e.start + limits_.window - now);
  return std::max<int64_t>(1, left.count());
}

base::Result<int64_t> MemoryThrottle::Admit(std::string_view login, std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  Entry* by_login = limits_.per_login > 0 ? &entry(LoginKey(login), now) : nullptr;
  Entry* by_address = limits_.per_address > 0 ? &entry(AddressKey(address), now) : nullptr;
  int64_t wait = 0;
  if (by_login && by_login->count >= limits_.per_login) wait = waitFor(*by_login, now);
  if (by_address && by_address->count >= limits_.per_address) {
    wait = std::max(wait, waitFor(*by_address, now));
  }
  if (wait > 0) return {wait, base::Error()};
  if (by_login) ++by_login->count;
  if (by_address) ++by_address->count;
  return {0, base::Error()};
}

void MemoryThrottle::takeBack(const std::string& key) {
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.count > 0) --it->second.count;
}

base::Error MemoryThrottle::Succeeded(std::string_view login, std::string_view address) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(LoginKey(login)); it != entries_.end()) it->second.count = 0;
  takeBack(AddressKey(address));
  return base::Error();
}

base::Error MemoryThrottle::NotTried(std::string_view login, std::string_view address) {
  std::lock_guard lock(mu_);
  takeBack(LoginKey(login));
  takeBack(AddressKey(address));
  return base::Error();
}

size_t MemoryThrottle::Held() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace web
