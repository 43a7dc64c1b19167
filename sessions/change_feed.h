// The change feed of the shared session store: a connection of its own that
// LISTENs on the store's channel, drops from the SessionCache each session
// another process (or this one) changed, and renews the cache's lease by a
// statement every lease / 5. Every change the store commits notifies the
// channel with the session's id; PostgreSQL sends the notifications
// committed before a statement ahead of its answer, so an answered
// statement confirms everything committed before it was sent.
//
// The feed needs a session of its own on the server: through a pooler its
// LISTEN would sit on server connections that other clients share. It
// tells a pooler by the process id the connection reports against the
// server's own (and then keeps the cache off), and a new server connection
// (a new backend) by that id, and starts over.
#ifndef KORVO_SESSIONS_CHANGE_FEED_H_
#define KORVO_SESSIONS_CHANGE_FEED_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "korvo/pg.h"
#include "sessions/session_cache.h"

namespace sessions {

inline constexpr char kChangeChannel[] = "korvo_session";

class ChangeFeed {
 public:
  // Starts at once on a thread of its own; connects with params.
  ChangeFeed(const std::string& params, std::chrono::milliseconds lease, SessionCache& cache);
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

 private:
  void loop();
  // One statement: applies what came with it and confirms, or starts over.
  // False when the feed cannot serve (no answer, or a pooler in between):
  // the next beat comes later.
  bool beat();

  korvo::Db db_;
  SessionCache& cache_;
  const std::chrono::milliseconds period_;
  // The backend that holds our LISTEN; empty while there is none.
  std::string listening_pid_;
  bool through_pooler_ = false;  // said once in the log
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sessions

#endif  // KORVO_SESSIONS_CHANGE_FEED_H_
