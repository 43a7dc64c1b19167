// The login throttle shared by every process of a deployment: the counts in
// one table of the private schema, reached as the session store reaches its
// own (SessionStoreParams), with the same deadline on every statement.
//
//   korvo_private.korvo_login_failure(key text primary key, failures int,
//     window_start timestamptz, seq bigint)
//
// Schema, table and its sequence are made when missing. key is "l" or "a"
// and the MD5 of the login name (cut to kThrottleKeyBytes) or the address,
// so that neither a long name nor a secret-looking one is stored as sent.
// Every counter made or renewed takes the next seq; the rows whose seq lies
// more than limits.entries behind the newest are deleted as new rows come
// (a few per attempt), so the table holds about limits.entries rows.
//
// An attempt is admitted in one transaction (the upsert of both counters,
// then COMMIT, or ROLLBACK when one is past its limit): attempts for the same
// counter wait for each other on its row, so even attempts at once on
// several processes never pass the limit together.
//
// While the table cannot be used (the database is down, or the role may not
// make the private schema), attempts are counted in this process's memory
// instead, with the same limits, and the change is logged once each way:
// the limits then hold per process rather than not at all.
#ifndef KORVO_SESSIONS_PG_THROTTLE_H_
#define KORVO_SESSIONS_PG_THROTTLE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sessions/store_conn.h"
#include "sessions/store_pool.h"
#include "web/session/login_throttle.h"
#include "web/session/memory_throttle.h"

namespace sessions {

inline constexpr char kPrivateSchema[] = "korvo_private";
inline constexpr char kThrottleTable[] = "korvo_private.korvo_login_failure";

class PgLoginThrottle : public web::LoginThrottle {
 public:
  // Connects nothing yet. At most connections statements run at once. A
  // call (the wait for a free connection, its connect and its statements)
  // ends within timeout; past it the call fails as when the database is away.
  PgLoginThrottle(std::string params, web::ThrottleLimits limits,
                  std::chrono::milliseconds timeout = std::chrono::seconds(2),
                  size_t connections = 4);
  ~PgLoginThrottle() override;
  PgLoginThrottle(const PgLoginThrottle&) = delete;
  PgLoginThrottle& operator=(const PgLoginThrottle&) = delete;

  base::Result<int64_t> Admit(std::string_view login, std::string_view address) override;
  base::Error Succeeded(std::string_view login, std::string_view address) override;
  base::Error NotTried(std::string_view login, std::string_view address) override;

 private:
  using Deadline = StoreConn::Deadline;
  class Lease;
  base::Error ensureTable(StoreConn& conn, Deadline deadline);
  base::Result<int64_t> admit(StoreConn& conn, const std::vector<std::string>& params,
                              Deadline deadline);
  base::Result<int64_t> shared(std::string_view login, std::string_view address);
  base::Error change(const char* name, const std::string& statement, std::string_view login,
                     std::string_view address);
  // Logs the table becoming unusable and usable again, once each time.
  void note(const base::Error& err);

  const std::string params_;
  const web::ThrottleLimits limits_;
  const std::chrono::milliseconds timeout_;
  StorePool pool_;
  std::atomic<bool> table_ready_{false};
  std::atomic<bool> usable_{true};
  web::MemoryThrottle local_;
};

}  // namespace sessions

#endif  // KORVO_SESSIONS_PG_THROTTLE_H_
