// A bound on the request-body bytes held in memory across all connections:
// MaxMemory limits one body, this limits them together, so that many large
// uploads at once cannot take the process's memory.
#ifndef KORVO_WEB_BODY_BUDGET_H_
#define KORVO_WEB_BODY_BUDGET_H_

#include <atomic>
#include <cstdint>

namespace web {

class BodyBudget {
 public:
  explicit BodyBudget(uint64_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes n bytes; false, taking nothing, when they would pass the limit.
  [[nodiscard]] bool TryTake(uint64_t n);
  void Give(uint64_t n);
  uint64_t in_use() const { return used_.load(std::memory_order_relaxed); }
  uint64_t limit() const { return limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// The share of one request: grows as its body arrives and gives everything
// back when it ends. Movable, so it can travel with the request to the
// handler that reads the body.
class BodyLease {
 public:
  BodyLease() = default;
  explicit BodyLease(BodyBudget& budget) : budget_(&budget) {}
  BodyLease(BodyLease&& other) noexcept;
  BodyLease& operator=(BodyLease&& other) noexcept;
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;
  ~BodyLease() { Release(); }

  // Raises the share to at least total bytes; false when the budget has no
  // room (the share stays as it was).
  [[nodiscard]] bool GrowTo(uint64_t total);
  void Release();
  uint64_t held() const { return held_; }

 private:
  BodyBudget* budget_ = nullptr;
  uint64_t held_ = 0;
};

}  // namespace web

#endif  // KORVO_WEB_BODY_BUDGET_H_
