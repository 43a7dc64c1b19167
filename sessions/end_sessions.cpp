#include "sessions/end_sessions.h"

#include "korvo/pg.h"
#include "sessions/change_feed.h"
#include "sessions/pg_store.h"

namespace sessions {

base::Result<int64_t> EndUserSessions(const std::string& params, std::string_view login) {
  korvo::Db db = korvo::Open("postgres", WithConnectTimeout(params, 5));
  const std::string statement =
      std::string("WITH gone AS (DELETE FROM ") + kSessionTable +
      " WHERE value::jsonb ->> 'user_id' = $1 RETURNING id) SELECT count(pg_notify('" +
      kChangeChannel + "', id)) AS ended FROM gone";
  auto [rows, err] = db.QueryPreparedQuietly("korvo_end_sessions", statement,
                                             {std::string(login)});
  db.Close();
  if (err) {
    if (err.sqlstate() == "42P01" || err.sqlstate() == "3F000") return {0, {}};
    return {0, base::Error("session store: " + err.text(), err.sqlstate())};
  }
  return {rows && !rows->empty() ? rows->front().GetInt("ended") : 0, {}};
}

}  // namespace sessions
