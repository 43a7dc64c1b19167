// Stopping a Db's statements from another thread.
#ifndef KORVO_CANCELLER_H_
#define KORVO_CANCELLER_H_

#include <mutex>

struct pg_cancel;  // libpq's PGcancel

namespace korvo {

// Stops the statements of one Db from another thread: the one thing in the
// library that may be used from a thread other than the Db's user.
class Canceller {
 public:
  // Asks the server to cancel the statement running now (PQcancel: it blocks
  // for a round trip to the server), and makes every later statement of the
  // Db fail at once with the server's cancel error. Safe to call from any
  // thread, more than once, and after the Db is gone.
  void Cancel();
  bool Cancelled() const;

  // Internal to the library: the connection whose statements Cancel reaches
  // (null: none); takes ownership.
  void Attach(pg_cancel* cancel);

  Canceller() = default;
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;
  ~Canceller();

 private:
  mutable std::mutex mutex_;
  pg_cancel* cancel_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace korvo

#endif  // KORVO_CANCELLER_H_
