// What one process may answer about a session without asking the shared
// store: the values it last read, trusted only under a lease.
//
// The lease holds while the store's change feed (LISTEN) has been confirmed
// recently: Confirm(sent) says that every change committed before `sent` has
// been applied here (its id dropped). A process that changes a session
// waits one lease after its commit before answering, so by then every other
// process has either applied the change or stopped trusting its cache: a
// logout holds everywhere at once. Clear() is for a lost feed.
//
// A lookup takes a Ticket before it asks the store and may Put its answer
// only if nothing was invalidated meanwhile, so that an answer read before a
// change never outlives the change's invalidation.
//
// Bounded: at most `capacity` entries; a full cache drops its expired ones,
// and all when none has expired.
#ifndef KORVO_SESSIONS_SESSION_CACHE_H_
#define KORVO_SESSIONS_SESSION_CACHE_H_

#include <chrono>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sessions/boot_clock.h"
#include "web/session/session.h"

namespace sessions {

class SessionCache {
 public:
  // Leases count the time the host was suspended.
  using Clock = BootClock;

  SessionCache(std::chrono::milliseconds lease, size_t capacity);

  struct Ticket {
    uint64_t generation = 0;
    bool leased = false;
    Clock::time_point at;
  };
  // Taken before a lookup asks the store.
  Ticket Before(Clock::time_point now);
  // Keeps values for id until `until`, unless something was invalidated
  // since the ticket or the lease did not hold when it was taken.
  void Put(const Ticket& ticket, const std::string& id, web::SessionValues values,
           Clock::time_point until);
  // The values kept for id while the lease holds and the entry is fresh.
  std::optional<web::SessionValues> Get(std::string_view id, Clock::time_point now);

  void Invalidate(std::string_view id);
  // Nothing kept is trusted any more, and the lease ends until the next
  // Confirm.
  void Clear();
  // Every change committed before `sent` has been applied.
  void Confirm(Clock::time_point sent);

  size_t Size();
  // Whether Get may answer at now.
  bool Leased(Clock::time_point now);

 private:
  struct Entry {
    web::SessionValues values;
    Clock::time_point until;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  bool leasedLocked(Clock::time_point now) const;

  const std::chrono::milliseconds lease_;
  const size_t capacity_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
  uint64_t generation_ = 0;
  std::optional<Clock::time_point> confirmed_;
};

}  // namespace sessions

#endif  // KORVO_SESSIONS_SESSION_CACHE_H_
