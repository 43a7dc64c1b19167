// A bound on the request-body bytes held in memory across all connections:
// MaxMemory limits one body, this limits them together, so that many large
// uploads at once cannot take the process's memory. Memory is counted as the
// bytes arrive, never for a declared length, and two rules keep one client
// from holding what others need:
// - the last eighth of the budget is kept for small bodies (at most
//   kSmallBody bytes, e.g. a login), which large uploads cannot reach;
// - the large bodies of one client address hold at most half the budget.
// For these two rules a large declared length is counted in full once its
// first bytes arrive: concurrent uploads are then admitted first come, first
// served, instead of all growing until none of them fits, while the memory
// of a body not yet sent stays free for the others (small bodies, other
// clients), and a body never sent counts for nothing.
#ifndef KORVO_WEB_BODY_BUDGET_H_
#define KORVO_WEB_BODY_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace web {

class BodyBudget {
 public:
  static constexpr uint64_t kSmallBody = 64 * 1024;

  explicit BodyBudget(uint64_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  uint64_t in_use() const;
  uint64_t limit() const { return limit_; }
  // What large bodies may take together, and those of one client.
  uint64_t large_limit() const { return limit_ - limit_ / 8; }
  uint64_t client_limit() const { return limit_ / 2; }

 private:
  friend class BodyLease;
  // Raises a request of client from held to total bytes; false, taking
  // nothing, when a rule above forbids it. quota: the large share the
  // request already holds for its declared length.
  bool grow(const std::string& client, uint64_t held, uint64_t total, uint64_t quota);
  // Takes a large share of length for a declared body; false when the rules
  // above leave no room.
  bool declare(const std::string& client, uint64_t length);
  void give(const std::string& client, uint64_t held, uint64_t quota);
  // Lowers a request of client from held to total bytes (total < held).
  void shrink(const std::string& client, uint64_t held, uint64_t total, uint64_t quota);

  const uint64_t limit_;
  mutable std::mutex mu_;
  uint64_t used_ = 0;
  uint64_t large_used_ = 0;
  std::unordered_map<std::string, uint64_t> large_by_client_;
};

// Makes the allocator give every buffer of kLargeBuffer bytes or more back
// to the system when it is freed. Without this glibc raises that threshold
// after each large free, up to 32 MiB, and keeps the buffers below it for
// reuse: memory the budget counts as given back (bodies, what decoding them
// made) would stay with the process. Process-wide; Serve calls it once.
inline constexpr size_t kLargeBuffer = 128 * 1024;
void GiveLargeBuffersBack();

// The share of one request: grows as its body arrives and gives everything
// back when it ends. Movable, so it can travel with the request to the
// handler that reads the body.
class BodyLease {
 public:
  BodyLease() = default;
  // client: the peer's address (any text that tells clients apart).
  explicit BodyLease(BodyBudget& budget, std::string client = {})
      : budget_(&budget), client_(std::move(client)) {}
  BodyLease(BodyLease&& other) noexcept;
  BodyLease& operator=(BodyLease&& other) noexcept;
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;
  ~BodyLease() { Release(); }

  // Raises the share to at least total bytes; false when the budget has no
  // room (the share stays as it was).
  [[nodiscard]] bool GrowTo(uint64_t total);
  // Lowers the share to total bytes when it holds more, e.g. once a buffer
  // that was copied into a larger one is freed.
  void ShrinkTo(uint64_t total);
  // For a body of a known length: a large one (past kSmallBody) takes its
  // share of the large bodies' room now, though no memory yet. False when
  // there is none.
  [[nodiscard]] bool Declare(uint64_t length);
  void Release();
  uint64_t held() const { return held_; }

 private:
  BodyBudget* budget_ = nullptr;
  std::string client_;
  uint64_t held_ = 0;
  uint64_t quota_ = 0;  // the large share taken by Declare
};

}  // namespace web

#endif  // KORVO_WEB_BODY_BUDGET_H_
