// The PostgreSQL session store: web's SessionStore over the korvo library,
// so that every process using the same database shares the sessions (a login
// on one is valid on all; a logout ends it on all at once).
//
// Sessions live in one table of a schema of the store's own (created when
// missing; the schema is made by deploy/session_role.sql):
//   korvo_private.korvo_session(key text primary key, value text,
//                               last_access timestamptz)
// key is SessionKey(id), the SHA-256 of the id: the table holds nothing a
// client could send as a cookie. value holds the session's values as a JSON
// object of strings. The store connects as a role of its own, which the
// handlers' role must not reach (CheckRoles); it keeps a small pool of
// persistent connections; a lookup is one statement on one of them. The
// last access is written (a second statement) at most once per touch
// interval per session, so reads do not write each time; a session whose
// last access is older than the idle limit is never found again and a
// periodic sweep deletes it.
//
// Nothing waits past the store's timeout: a free connection, the connect
// and the statements of one call share one deadline (StoreConn); past it
// the call fails and the web layer answers 503.
//
// With a cache lease, a process also answers lookups from what it read
// before (SessionCache, kept valid by the ChangeFeed, which also records
// the lease in korvo_private.korvo_session_lease while the process runs).
// Every change notifies the other processes, and a Save that changes a
// session others may hold sets the session's AnswerHeldUntil to the longest
// lease recorded in the last minute after its commit (its own at least), so
// a logout holds everywhere at once, whatever lease each process has.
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

#include "sessions/change_feed.h"
#include "sessions/privilege_check.h"
#include "sessions/store_conn.h"
#include "sessions/store_pool.h"
#include "sessions/session_cache.h"
#include "web/session/session.h"

namespace sessions {

inline constexpr char kSessionSchema[] = "korvo_private";
inline constexpr char kSessionTable[] = "korvo_private.korvo_session";
inline constexpr char kLeaseTable[] = "korvo_private.korvo_session_lease";

struct PgStoreOptions {
  // libpq key/value connection parameters (or a URI) of the store's role.
  std::string params;
  // paramsdb: the handlers' role, which must not reach the store's tables.
  // Empty: not checked (tests of the store alone).
  std::string handlers_params;
  // The longest one call waits for a free connection, a connect and its
  // statements together.
  std::chrono::milliseconds timeout{2000};
  // Persistent connections, at most; a caller waits for a free one within
  // its deadline, then gets an error.
  size_t connections = 8;
  // A session unused for longer than this is gone.
  std::chrono::seconds max_idle{3600};
  // A lookup writes the last access only when it is older than this.
  std::chrono::seconds touch_every{60};
  // How often expired rows are deleted.
  std::chrono::milliseconds sweep_every{std::chrono::hours(1)};
  // How long this process may answer from its cache without hearing from
  // the change feed; 0 for no cache. Processes sharing the table may have
  // different leases: a change waits the longest.
  std::chrono::milliseconds cache_lease{0};
  // Sessions the cache holds at most.
  size_t cache_capacity = 100000;
};

// params with connect_timeout=seconds added when it names none (key/value
// form or URI), so that a connect to a host that does not answer gives up.
std::string WithConnectTimeout(const std::string& params, int seconds);

class PgSessionStore : public web::SessionStore {
 public:
  // Connects nothing yet: the first call connects (and creates the tables,
  // and checks the roles unless CheckRoles said they are safe).
  explicit PgSessionStore(PgStoreOptions options);
  ~PgSessionStore() override;
  PgSessionStore(const PgSessionStore&) = delete;
  PgSessionStore& operator=(const PgSessionStore&) = delete;

  base::Result<std::shared_ptr<web::Session>> Find(std::string_view id) override;
  base::Error Save(const std::shared_ptr<web::Session>& session) override;
  base::Error Ping() override;

  // Deletes the expired rows now.
  base::Error Sweep();

  // Makes the tables and checks that the handlers' role cannot reach them
  // (see privilege_check.h). Until a check says kSafe every call checks
  // first; after kUnsafe every call fails.
  RoleCheck CheckRoles();

  // The cache, for figures: whether it may answer now (its change feed is
  // up), and the sessions it holds; false and -1 without a cache.
  bool CacheLeased();
  int64_t CacheHeld();

 private:
  using Deadline = StoreConn::Deadline;

  // Runs one statement on a pooled connection, making the table first when
  // it may be missing and trying once more on a fresh connection when the
  // kept one had gone bad (e.g. after a database restart).
  // With a name, the statement is prepared once per connection and params
  // are its $1, $2, ...
  base::Result<StoreRows> run(const std::string& statement, const char* name,
                              const std::vector<std::string>& params, Deadline deadline);
  Deadline deadline() const;
  base::Error ensureTables(StoreConn& conn, Deadline deadline);
  // The tables, then the roles' check, unless done.
  base::Error ready(StoreConn& conn, Deadline deadline);
  // The wait after a change that others may have kept: recorded_ms, the
  // longest lease recorded, with our own at least and a bound.
  std::chrono::milliseconds holdFor(const std::string& recorded_ms) const;
  // Logs the store going down and coming back, once each time.
  void note(const base::Error& error);
  void sweepLoop();

  const PgStoreOptions options_;
  // touch_every, but at most half the idle limit.
  const std::chrono::seconds touch_every_;
  StorePool pool_;
  std::atomic<bool> table_ready_{false};
  std::mutex check_mu_;
  RoleCheck::Verdict roles_ = RoleCheck::kUnknown;
  std::atomic<bool> roles_safe_{false};  // roles_ == kSafe, read without the lock
  std::string refusal_;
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
