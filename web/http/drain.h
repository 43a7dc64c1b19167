// What a graceful stop needs to know of the open connections: each one
// registers how it is told that the stop has begun, and the stopping thread
// waits until all of them have gone.
#ifndef KORVO_WEB_DRAIN_H_
#define KORVO_WEB_DRAIN_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace web {

class Drain {
 public:
  using Id = uint64_t;

  // Registers a connection. on_stop runs once when the stop begins (on the
  // stopping thread; it must only hand work to the connection's own
  // executor), at once when it has begun already.
  Id Add(std::function<void()> on_stop);
  // The connection has gone.
  void Remove(Id id);
  size_t Open() const;

  // Begins the stop: every registered on_stop runs.
  void Begin();
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

  // Blocks until no connection is left or until deadline; true when none is.
  bool WaitUntilEmpty(std::chrono::steady_clock::time_point deadline);

 private:
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable empty_;
  Id next_ = 1;
  std::unordered_map<Id, std::function<void()>> open_;
};

}  // namespace web

#endif  // KORVO_WEB_DRAIN_H_
