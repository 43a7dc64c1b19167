// What to do when a request's client goes away before its answer is out,
// e.g. cancel the statement its handler waits for.
#ifndef KORVO_WEB_DEPARTURE_H_
#define KORVO_WEB_DEPARTURE_H_

#include <functional>
#include <mutex>
#include <vector>

namespace web {

// Shared by the connection (which notices the departure) and the handler's
// worker (which registers what to do). Thread-safe.
class Departure {
 public:
  // fn runs once if the client goes away; at once when it has gone already.
  void Add(std::function<void()> fn);
  // The client has gone: the functions run, in the order added, on a thread
  // kept for them (they may block, e.g. on a round trip to the database, and
  // must never hold up an I/O thread or wait for a free worker).
  void Depart();
  bool Gone() const;
  // The handler is done: nothing it registered is left to stop, so a
  // departure from now on runs nothing (and what is added runs never).
  // Gone still tells whether the client has left.
  void Settle();

 private:
  mutable std::mutex mutex_;
  bool gone_ = false;
  bool settled_ = false;
  std::vector<std::function<void()>> fns_;
};

}  // namespace web

#endif  // KORVO_WEB_DEPARTURE_H_
