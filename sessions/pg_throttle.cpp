#include "sessions/pg_throttle.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "korvo/sqlstate.h"
#include "sessions/pg_store.h"
#include "web/log/log.h"

namespace sessions {
namespace {

using korvo::sqlstate::kDuplicateSchema;
using korvo::sqlstate::kDuplicateTable;
using korvo::sqlstate::kUndefinedSchema;
using korvo::sqlstate::kUndefinedTable;
using korvo::sqlstate::kUniqueViolation;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// $1, $2: the login name and the address as hex (any bytes pass as text).
const std::string kLoginKey = "'l' || md5(decode($1, 'hex'))";
const std::string kAddressKey = "'a' || md5(decode($2, 'hex'))";

std::string Window() { return "$5::bigint * interval '1 millisecond'"; }

// Both counters up by one, or restarted when their window has passed; per
// counter whether it is now past its limit ($3, $4; 0: not kept), the
// seconds its window has left, and whether its row is new.
std::string UpsertStatement() {
  const std::string live = "f.window_start > now() - " + Window();
  return std::string("INSERT INTO ") + kThrottleTable +
         " AS f (key, failures, window_start, seq)"
         " SELECT k.key, 1, now(), nextval('" +
         kThrottleTable +
         "_seq')"
         " FROM (VALUES (1, " +
         kLoginKey + ", $3::bigint), (2, " + kAddressKey +
         ", $4::bigint)) AS k(n, key, lim) WHERE k.lim > 0 ORDER BY k.n"
         " ON CONFLICT (key) DO UPDATE SET"
         " failures = CASE WHEN " +
         live +
         " THEN f.failures + 1 ELSE 1 END,"
         " window_start = CASE WHEN " +
         live +
         " THEN f.window_start ELSE now() END,"
         " seq = EXCLUDED.seq"
         " RETURNING (failures > CASE WHEN left(key, 1) = 'l' THEN $3::bigint"
         " ELSE $4::bigint END)::int AS over,"
         " greatest(1, ceil(extract(epoch FROM window_start + " +
         Window() + " - now())))::bigint AS wait, (xmax = 0)::int AS made";
}

// The rows furthest behind the newest seq, a few at a time; rows that
// attempts hold now are left for the next time.
std::string TrimStatement() {
  return std::string("DELETE FROM ") + kThrottleTable + " WHERE key IN (SELECT key FROM " +
         kThrottleTable + " WHERE seq <= (SELECT last_value FROM " + kThrottleTable +
         "_seq) - $1::bigint ORDER BY seq LIMIT 8 FOR UPDATE SKIP LOCKED)";
}

}  // namespace

class PgLoginThrottle::Lease {
 public:
  Lease(StorePool& pool, Deadline deadline) : pool_(pool), conn_(pool.Acquire(deadline)) {}
  ~Lease() {
    if (conn_ != nullptr) pool_.Release(conn_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  StoreConn* conn() const { return conn_; }

 private:
  StorePool& pool_;
  StoreConn* conn_;
};

PgLoginThrottle::PgLoginThrottle(std::string params, web::ThrottleLimits limits,
                                 std::chrono::milliseconds timeout, size_t connections)
    : params_(std::move(params)),
      limits_(limits),
      timeout_(timeout),
      pool_(params_, connections),
      local_(limits) {}

PgLoginThrottle::~PgLoginThrottle() = default;

base::Error PgLoginThrottle::ensureTable(StoreConn& conn, Deadline deadline) {
  if (table_ready_.load()) return {};
  // Asked first: a role without CREATE on the database may still use a
  // schema that an administrator made for it.
  auto [found, find_err] =
      conn.Run(std::string("SELECT 1 FROM pg_namespace WHERE nspname = '") + kPrivateSchema + "'",
               nullptr, {}, deadline);
  if (find_err) return find_err;
  const std::string statements[] = {
      !found.empty() ? std::string("SELECT 1")
                     : std::string("CREATE SCHEMA IF NOT EXISTS ") + kPrivateSchema,
      std::string("CREATE SEQUENCE IF NOT EXISTS ") + kThrottleTable + "_seq",
      std::string("CREATE TABLE IF NOT EXISTS ") + kThrottleTable +
          " (key text PRIMARY KEY, failures integer NOT NULL,"
          " window_start timestamptz NOT NULL, seq bigint NOT NULL)",
      std::string("CREATE INDEX IF NOT EXISTS korvo_login_failure_seq ON ") + kThrottleTable +
          " (seq)",
  };
  for (const std::string& s : statements) {
    base::Error err = conn.Run(s, nullptr, {}, deadline).error;
    // Another process making the same at the same moment.
    if (err && err.sqlstate() != kUniqueViolation && err.sqlstate() != kDuplicateTable &&
        err.sqlstate() != kDuplicateSchema) {
      return err;
    }
  }
  table_ready_ = true;
  return {};
}

base::Result<int64_t> PgLoginThrottle::admit(StoreConn& conn,
                                             const std::vector<std::string>& params,
                                             Deadline deadline) {
  if (base::Error err = conn.Run("BEGIN", nullptr, {}, deadline).error) return {0, err};
  auto [rows, err] = conn.Run(UpsertStatement(), "korvo_throttle_admit", params, deadline);
  int64_t wait = 0;
  bool made = false;
  for (const std::vector<std::string>& row : rows) {
    // over, wait, made
    if (row.size() == 3 && row[0] == "1")
      wait = std::max<int64_t>(wait, std::atoll(row[1].c_str()));
    made = made || (row.size() == 3 && row[2] == "1");
  }
  // Past a limit, or failed: the transaction rolls back, and nothing is
  // counted.
  if (err || wait > 0) {
    (void)conn.Run("ROLLBACK", nullptr, {}, deadline);
    return {err ? 0 : wait, err};
  }
  if (base::Error commit_err = conn.Run("COMMIT", nullptr, {}, deadline).error) {
    return {0, commit_err};
  }
  if (made) {
    // Bounded work per attempt; a failure only leaves a few rows longer.
    (void)conn.Run(TrimStatement(), "korvo_throttle_trim", {std::to_string(limits_.entries)},
                   deadline);
  }
  return {0, {}};
}

void PgLoginThrottle::note(const base::Error& err) {
  if (err && usable_.exchange(false)) {
    web::LogError("login throttle: counting in this process only: " + err.text());
  } else if (!err && !usable_.exchange(true)) {
    web::LogError("login throttle: counting in the database again");
  }
}

base::Result<int64_t> PgLoginThrottle::shared(std::string_view login, std::string_view address) {
  const Deadline deadline = std::chrono::steady_clock::now() + timeout_;
  Lease lease(pool_, deadline);
  if (lease.conn() == nullptr) return {0, base::Error("login throttle: no free connection")};
  const std::vector<std::string> params{
      Hex(web::ThrottleKey(login)), Hex(address), std::to_string(limits_.per_login),
      std::to_string(limits_.per_address), std::to_string(limits_.window.count())};
  base::Result<int64_t> out;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (base::Error err = ensureTable(*lease.conn(), deadline)) return {0, err};
    out = admit(*lease.conn(), params, deadline);
    const std::string& state = out.error.sqlstate();
    if (!out.error || (state != kUndefinedTable && state != kUndefinedSchema)) break;
    table_ready_ = false;  // dropped behind our back: make it again
  }
  return out;
}

base::Result<int64_t> PgLoginThrottle::Admit(std::string_view login, std::string_view address) {
  if (limits_.per_login <= 0 && limits_.per_address <= 0) return {0, {}};
  base::Result<int64_t> out = shared(login, address);
  note(out.error);
  if (out.error) return local_.Admit(login, address);
  return out;
}

base::Error PgLoginThrottle::change(const char* name, const std::string& statement,
                                    std::string_view login, std::string_view address) {
  const Deadline deadline = std::chrono::steady_clock::now() + timeout_;
  Lease lease(pool_, deadline);
  if (lease.conn() == nullptr) return base::Error("login throttle: no free connection");
  return lease.conn()
      ->Run(statement, name, {Hex(web::ThrottleKey(login)), Hex(address)}, deadline)
      .error;
}

base::Error PgLoginThrottle::Succeeded(std::string_view login, std::string_view address) {
  const std::string statement = std::string("WITH gone AS (DELETE FROM ") + kThrottleTable +
                                " WHERE key = " + kLoginKey + ") UPDATE " + kThrottleTable +
                                " SET failures = failures - 1 WHERE key = " + kAddressKey +
                                " AND failures > 0";
  // The attempt may have been counted here while the table was away.
  (void)local_.Succeeded(login, address);
  if (!usable_.load()) return {};
  return change("korvo_throttle_success", statement, login, address);
}

base::Error PgLoginThrottle::NotTried(std::string_view login, std::string_view address) {
  const std::string statement = std::string("UPDATE ") + kThrottleTable +
                                " SET failures = failures - 1 WHERE key IN (" + kLoginKey + ", " +
                                kAddressKey + ") AND failures > 0";
  (void)local_.NotTried(login, address);
  if (!usable_.load()) return {};
  return change("korvo_throttle_untried", statement, login, address);
}

}  // namespace sessions
