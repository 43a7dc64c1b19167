#include "sessions/end_sessions.h"

#include <algorithm>

#include "korvo/pg.h"
#include "korvo/sqlstate.h"
#include "sessions/change_feed.h"
#include "sessions/pg_store.h"

namespace sessions {
namespace {

// A table or schema the store has not made yet holds nothing.
bool Missing(const base::Error& err) {
  return err.sqlstate() == korvo::sqlstate::kUndefinedTable || err.sqlstate() == "3F000";
}

// The longest lease a caching process recorded in the last minute, as the
// store's own changes read it; 0 when none is recorded.
std::chrono::milliseconds LongestLease(korvo::Db& db) {
  auto [rows, err] = db.QueryQuietly(std::string("SELECT coalesce(max(lease_ms), 0) AS ms FROM ") +
                                     kLeaseTable + " WHERE seen > now() - interval '1 minute'");
  if (err || !rows || rows->empty()) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(rows->front().GetInt("ms"));
}

}  // namespace

base::Result<EndedSessions> EndUserSessions(const std::string& params, std::string_view login) {
  korvo::Db db = korvo::Open("postgres", WithConnectTimeout(params, 5));
  const std::string statement =
      std::string("WITH gone AS (DELETE FROM ") + kSessionTable +
      " WHERE value::jsonb ->> 'user_id' = $1 RETURNING key) SELECT count(pg_notify('" +
      kChangeChannel + "', key)) AS ended FROM gone";
  auto [rows, err] = db.QueryPreparedQuietly("korvo_end_sessions", statement, {std::string(login)});
  if (err) {
    if (Missing(err)) return {{}, {}};
    return {{}, base::Error("session store: " + err.text(), err.sqlstate())};
  }
  EndedSessions ended;
  ended.count = rows && !rows->empty() ? rows->front().GetInt("ended") : 0;
  if (ended.count > 0) ended.longest_lease = LongestLease(db);
  return {ended, {}};
}

}  // namespace sessions
