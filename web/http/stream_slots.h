// How many streamed answers may be under way past their first buffer at
// once. Each may wait on a slow client without a worker while it holds its
// query's database connection and up to StreamLimits::pending_limit bytes,
// so their number is bounded (StreamWaitMax); a stream that finds no slot
// is refused before its status goes out, and answered 503.
#ifndef KORVO_WEB_HTTP_STREAM_SLOTS_H_
#define KORVO_WEB_HTTP_STREAM_SLOTS_H_

#include <cstddef>
#include <mutex>

namespace web {

class StreamSlots {
 public:
  explicit StreamSlots(size_t max) : max_(max) {}
  // False, taking nothing, when every slot is taken.
  bool TryTake() {
    std::lock_guard lock(mu_);
    if (used_ >= max_) return false;
    ++used_;
    return true;
  }
  void Give() {
    std::lock_guard lock(mu_);
    if (used_ > 0) --used_;
  }
  size_t InUse() const {
    std::lock_guard lock(mu_);
    return used_;
  }
  size_t Max() const { return max_; }

 private:
  const size_t max_;
  mutable std::mutex mu_;
  size_t used_ = 0;
};

}  // namespace web

#endif  // KORVO_WEB_HTTP_STREAM_SLOTS_H_
