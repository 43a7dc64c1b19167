// The memory that decoding one request body may take: at most kFactor times
// the body's bytes plus kSlack, so that a small hostile text (an array of
// zeros) cannot make many times its size in values. Each rise past what was
// asked before is also asked of charge, the request's share of the body
// budget, so that decoded values count where the body's bytes count.
#ifndef KORVO_JSON_DECODE_BOUND_H_
#define KORVO_JSON_DECODE_BOUND_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/json/storage_ptr.hpp>

namespace jsonio {

// more: bytes beyond what was asked before; false refuses them.
using Charge = std::function<bool(uint64_t more)>;

class DecodeBound {
 public:
  static constexpr uint64_t kFactor = 2;
  static constexpr uint64_t kSlack = 4 << 20;

  explicit DecodeBound(uint64_t body_bytes, Charge charge = {})
      : limit_(kFactor * body_bytes + kSlack), charge_(std::move(charge)) {}
  DecodeBound(const DecodeBound&) = delete;
  DecodeBound& operator=(const DecodeBound&) = delete;

  // Counts n more bytes held; false, counting nothing, when they would pass
  // the limit or charge refuses them.
  [[nodiscard]] bool Take(uint64_t n);
  void Give(uint64_t n) { held_ -= n < held_ ? n : held_; }

  uint64_t held() const { return held_; }
  uint64_t limit() const { return limit_; }

 private:
  const uint64_t limit_;
  Charge charge_;
  uint64_t held_ = 0;
  uint64_t charged_ = 0;  // the most held so far, as charge has granted it
};

// A Boost.JSON storage whose allocations are taken from bound; one past it
// throws std::bad_alloc (the parser stops; see ParseLenient). Values made in
// it may outlive the bound: Detach before the bound ends, after which the
// storage counts nothing and refuses nothing.
class BoundStorage {
 public:
  explicit BoundStorage(DecodeBound& bound);
  ~BoundStorage() { Detach(); }
  BoundStorage(const BoundStorage&) = delete;
  BoundStorage& operator=(const BoundStorage&) = delete;

  const boost::json::storage_ptr& get() const { return sp_; }
  void Detach();

  // Between the storage and its bound; values made in it may be freed on
  // another thread once detached.
  struct Link {
    std::atomic<DecodeBound*> bound{nullptr};
  };

 private:
  std::shared_ptr<Link> link_;
  boost::json::storage_ptr sp_;
};

}  // namespace jsonio

#endif  // KORVO_JSON_DECODE_BOUND_H_
