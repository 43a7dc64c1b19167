// The PostgreSQL session store: web's SessionStore over the korvo library,
// so that every process using the same database shares the sessions (a login
// on one is valid on all; a logout ends it on all at once).
//
// Sessions live in one table (created when missing):
//   korvo_session(id text primary key, value text, last_access timestamptz)
// value holds the session's values as a JSON object of strings. The store
// keeps a small pool of persistent connections of its own; a lookup is one
// statement on one of them. The last access is written (a second statement)
// at most once per touch interval per session, so reads do not write each
// time; a session
// whose last access is older than the idle limit is never found again and a
// periodic sweep deletes it.
//
// With a cache lease, a process also answers lookups from what it read
// before (SessionCache, kept valid by the ChangeFeed): every change notifies
// the other processes, and a Save that changes a session others may hold
// waits one lease after its commit, so a logout holds everywhere at once.
//
// When the database cannot be reached, Find and Save return an error (the
// web layer answers 503) and the next call tries again: the store recovers
// by itself once the database is back.
#ifndef KORVO_SESSIONS_PG_STORE_H_
#define KORVO_SESSIONS_PG_STORE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvo/pg.h"
#include "sessions/change_feed.h"
#include "sessions/session_cache.h"
#include "web/session/session.h"

namespace sessions {

inline constexpr char kSessionTable[] = "korvo_session";

struct PgStoreOptions {
  // libpq key/value connection parameters (or a URI).
  std::string params;
  // Persistent connections, at most; a caller waits for a free one up to
  // wait_for_connection, then gets an error.
  size_t connections = 8;
  std::chrono::milliseconds wait_for_connection{2000};
  // A session unused for longer than this is gone.
  std::chrono::seconds max_idle{3600};
  // A lookup writes the last access only when it is older than this.
  std::chrono::seconds touch_every{60};
  // How often expired rows are deleted.
  std::chrono::milliseconds sweep_every{std::chrono::hours(1)};
  // How long this process may answer from its cache without hearing from
  // the change feed; 0 for no cache. Every process sharing the table needs
  // the same lease.
  std::chrono::milliseconds cache_lease{0};
  // Sessions the cache holds at most.
  size_t cache_capacity = 100000;
};

// params with connect_timeout=seconds added when it names none (key/value
// form or URI), so that a connect to a host that does not answer gives up.
std::string WithConnectTimeout(const std::string& params, int seconds);

class PgSessionStore : public web::SessionStore {
 public:
  // Connects nothing yet: the first call connects (and creates the table).
  // A connect gives up after 2 s unless the parameters say otherwise.
  explicit PgSessionStore(PgStoreOptions options);
  ~PgSessionStore() override;
  PgSessionStore(const PgSessionStore&) = delete;
  PgSessionStore& operator=(const PgSessionStore&) = delete;

  base::Result<std::shared_ptr<web::Session>> Find(std::string_view id) override;
  base::Error Save(const std::shared_ptr<web::Session>& session) override;
  base::Error Ping() override;

  // Deletes the expired rows now.
  base::Error Sweep();

  // The cache, for figures: whether it may answer now (its change feed is
  // up), and the sessions it holds; false and -1 without a cache.
  bool CacheLeased();
  int64_t CacheHeld();

 private:
  struct Slot {
    korvo::Db db;
    bool busy = false;
  };

  // Runs one statement on a pooled connection, making the table first when
  // it may be missing and trying once more on a fresh connection when the
  // kept one had gone bad (e.g. after a database restart).
  // With a name, the statement is prepared once per connection and params
  // are its $1, $2, ...
  base::Result<korvo::OptionalRows> run(const std::string& statement,
                                        const char* name = nullptr,
                                        const std::vector<std::string>& params = {});
  Slot* acquire();
  void release(Slot* slot);
  base::Error ensureTable(korvo::Db& db);
  // Logs the store going down and coming back, once each time.
  void note(const base::Error& error);
  void sweepLoop();

  const PgStoreOptions options_;
  // touch_every, but at most half the idle limit.
  const std::chrono::seconds touch_every_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<bool> table_ready_{false};
  std::atomic<bool> reachable_{true};

  // Both null without a lease; the feed goes first.
  std::unique_ptr<SessionCache> cache_;
  std::unique_ptr<ChangeFeed> feed_;

  std::mutex sweep_mu_;
  std::condition_variable sweep_cv_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace sessions

#endif  // KORVO_SESSIONS_PG_STORE_H_
