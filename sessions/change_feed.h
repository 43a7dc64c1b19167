// The change feed of the shared session store: a connection of its own that
// LISTENs on the store's channel, drops from the SessionCache each session
// another process (or this one) changed, and renews the cache's lease by a
// statement every lease / 5. Every change the store commits notifies the
// channel with the session's key; PostgreSQL sends the notifications
// committed before a statement ahead of its answer, so an answered
// statement confirms everything committed before it was sent.
//
// While it runs, the feed records this process's lease in the lease table
// (korvo_private.korvo_session_lease) every 10 s, so that a change on any
// process waits the longest lease of them all. The cache is leased only
// while that record is recent (30 s, well inside the minute others look
// back), and only from the store's timeout after a record that was missing
// or stale: a change that read the lease table before the record had come
// has finished (or failed) by then.
//
// The feed needs a session of its own on the server: through a pooler its
// LISTEN would sit on server connections that other clients share. It
// tells a pooler by the process id the connection reports against the
// server's own (and then keeps the cache off), and a new server connection
// (a new backend) by that id, and starts over. Each statement has the
// store's deadline.
#ifndef KORVO_SESSIONS_CHANGE_FEED_H_
#define KORVO_SESSIONS_CHANGE_FEED_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sessions/boot_clock.h"
#include "sessions/session_cache.h"
#include "sessions/store_conn.h"

namespace sessions {

inline constexpr char kChangeChannel[] = "korvo_session";

class ChangeFeed {
 public:
  // Starts at once on a thread of its own; connects with params.
  ChangeFeed(const std::string& params, std::chrono::milliseconds lease,
             std::chrono::milliseconds timeout, SessionCache& cache);
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

 private:
  void loop();
  // One statement: applies what came with it and confirms, or starts over.
  // False when the feed cannot serve (no answer, or a pooler in between):
  // the next beat comes later.
  bool beat();
  // Records the lease when due; whether the record lets the cache serve.
  bool recorded(BootClock::time_point now);

  StoreConn conn_;
  SessionCache& cache_;
  const std::chrono::milliseconds lease_;
  const std::chrono::milliseconds timeout_;
  const std::chrono::milliseconds period_;
  const std::string instance_;
  // The backend that holds our LISTEN; empty while there is none.
  std::string listening_pid_;
  bool through_pooler_ = false;  // said once in the log
  // The last record of the lease that the database took, and from when
  // the cache may serve on it.
  std::optional<BootClock::time_point> recorded_at_;
  BootClock::time_point serve_from_{};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sessions

#endif  // KORVO_SESSIONS_CHANGE_FEED_H_
