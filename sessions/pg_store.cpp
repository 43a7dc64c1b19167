#include "sessions/pg_store.h"

#include <algorithm>
#include <optional>

#include <boost/json.hpp>

#include "korvo/sqlstate.h"
#include "sessions/session_key.h"
#include "web/log/log.h"

namespace sessions {
namespace {

// The longest wait after a change: a lease recorded by something other than
// an instance (no instance records more than 1 s) must not stall logouts.
constexpr std::chrono::milliseconds kMaxHold{10000};

std::string Seconds(std::chrono::seconds s) {
  return "interval '" + std::to_string(s.count()) + " seconds'";
}

std::string EncodeValues(const web::SessionValues& values) {
  boost::json::object o;
  for (const auto& [k, v] : values) o[k] = v;
  return boost::json::serialize(o);
}

// A row's value that is not an object of strings (written by something else)
// counts as an empty session rather than as a fault.
web::SessionValues DecodeValues(const std::string& text) {
  web::SessionValues values;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) return values;
  if (const boost::json::object* o = v.if_object()) {
    for (const auto& m : *o) {
      if (const boost::json::string* s = m.value().if_string()) {
        values.emplace(std::string(m.key()), std::string(*s));
      }
    }
  }
  return values;
}

using korvo::ConnectionLost;
using korvo::sqlstate::kUndefinedTable;
// Two processes creating a table at once: one of them loses the race on
// the catalog's unique index; the table is there all the same.
using korvo::sqlstate::kDuplicateTable;
using korvo::sqlstate::kUniqueViolation;

int64_t ToInt(const std::string& text) {
  try {
    return text.empty() ? 0 : std::stoll(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string WithConnectTimeout(const std::string& params, int seconds) {
  if (params.find("connect_timeout") != std::string::npos) return params;
  const std::string entry = "connect_timeout=" + std::to_string(seconds);
  if (params.find("://") != std::string::npos) {
    return params + (params.find('?') == std::string::npos ? "?" : "&") + entry;
  }
  return params + (params.empty() ? "" : " ") + entry;
}

PgSessionStore::PgSessionStore(PgStoreOptions options)
    : options_(std::move(options)),
      touch_every_(std::min(options_.touch_every, options_.max_idle / 2)),
      pool_(options_.params, options_.connections),
      sweeper_([this] { sweepLoop(); }) {
  if (options_.cache_lease.count() > 0) {
    cache_ = std::make_unique<SessionCache>(options_.cache_lease, options_.cache_capacity);
    feed_ = std::make_unique<ChangeFeed>(options_.params, options_.cache_lease, options_.timeout,
                                         *cache_);
  }
}

PgSessionStore::~PgSessionStore() {
  {
    std::lock_guard lock(sweep_mu_);
    stopping_ = true;
  }
  sweep_cv_.notify_all();
  sweeper_.join();
}

PgSessionStore::Deadline PgSessionStore::deadline() const {
  return std::chrono::steady_clock::now() + options_.timeout;
}

base::Error PgSessionStore::ensureTables(StoreConn& conn, Deadline deadline) {
  if (table_ready_.load()) return {};
  for (const std::string& statement : {std::string("CREATE TABLE IF NOT EXISTS ") + kSessionTable +
                                           " (key text PRIMARY KEY, value text NOT NULL,"
                                           " last_access timestamptz NOT NULL DEFAULT now())",
                                       std::string("CREATE TABLE IF NOT EXISTS ") + kLeaseTable +
                                           " (instance text PRIMARY KEY, lease_ms integer NOT NULL,"
                                           " seen timestamptz NOT NULL DEFAULT now())"}) {
    base::Error err = conn.Run(statement, nullptr, {}, deadline).error;
    if (err && err.sqlstate() != kUniqueViolation && err.sqlstate() != kDuplicateTable) {
      return err;
    }
  }
  table_ready_ = true;
  return {};
}

RoleCheck PgSessionStore::CheckRoles() {
  const Deadline until = deadline();
  StoreConn* conn = pool_.Acquire(until);
  if (conn == nullptr) return {RoleCheck::kUnknown, "session store: no free connection"};
  const base::Error made = ensureTables(*conn, until);
  RoleCheck check{RoleCheck::kSafe, ""};
  if (made && ConnectionLost(made)) {
    check = {RoleCheck::kUnknown, "session store: " + made.text()};
  } else if (!options_.handlers_params.empty()) {
    // Also when the tables could not be made: the roles explain it best.
    check = sessions::CheckRoles(options_.handlers_params, *conn, kSessionSchema, until);
  }
  if (made && check.verdict == RoleCheck::kSafe) {
    // Not the database's absence but its setup: no use serving.
    check = {RoleCheck::kUnsafe, "session store: cannot make its tables in " +
                                     std::string(kSessionSchema) + " (" + made.text() +
                                     "); run deploy/session_role.sql as a superuser"};
  }
  pool_.Release(conn);
  std::lock_guard lock(check_mu_);
  if (roles_ != RoleCheck::kUnsafe) roles_ = check.verdict;
  if (check.verdict == RoleCheck::kUnsafe) refusal_ = check.message;
  roles_safe_ = roles_ == RoleCheck::kSafe;
  return check;
}

base::Error PgSessionStore::ready(StoreConn& conn, Deadline deadline) {
  if (base::Error err = ensureTables(conn, deadline)) return err;
  if (roles_safe_.load()) return {};
  {
    std::lock_guard lock(check_mu_);
    if (roles_ == RoleCheck::kSafe) return {};
    if (roles_ == RoleCheck::kUnsafe) return base::Error(refusal_);
  }
  RoleCheck check =
      options_.handlers_params.empty()
          ? RoleCheck{RoleCheck::kSafe, ""}
          : sessions::CheckRoles(options_.handlers_params, conn, kSessionSchema, deadline);
  std::lock_guard lock(check_mu_);
  if (check.verdict == RoleCheck::kUnsafe) {
    roles_ = RoleCheck::kUnsafe;
    refusal_ = check.message;
  }
  if (check.verdict == RoleCheck::kSafe && roles_ == RoleCheck::kUnknown) {
    roles_ = check.verdict;
    roles_safe_ = true;
  }
  return check.verdict == RoleCheck::kSafe ? base::Error() : base::Error(check.message);
}

base::Result<StoreRows> PgSessionStore::run(const std::string& statement, const char* name,
                                            const std::vector<std::string>& params,
                                            Deadline deadline) {
  StoreConn* conn = pool_.Acquire(deadline);
  if (conn == nullptr) {
    base::Error err("session store: no free connection within the deadline");
    note(err);
    return {{}, err};
  }
  StoreRows rows;
  base::Error err;
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = ready(*conn, deadline);
    if (!err) {
      auto [r, e] = conn->Run(statement, name, params, deadline);
      rows = std::move(r);
      err = std::move(e);
      if (err && err.sqlstate() == kUndefinedTable) {
        // Dropped behind our back: make it again and retry.
        table_ready_ = false;
        continue;
      }
    }
    if (!err || !ConnectionLost(err)) break;
  }
  pool_.Release(conn);
  if (err) {
    // The statement is not part of the error: it carries session keys.
    base::Error named(
        err.text().rfind("session store", 0) == 0 ? err.text() : "session store: " + err.text(),
        err.sqlstate());
    note(named);
    return {{}, named};
  }
  note({});
  return {std::move(rows), {}};
}

void PgSessionStore::note(const base::Error& error) {
  if (!error) {
    if (!reachable_.exchange(true)) web::LogWeb("INFO", "session store reachable again");
    return;
  }
  if (reachable_.exchange(false)) web::LogWeb("ERROR", error.text());
}

base::Result<std::shared_ptr<web::Session>> PgSessionStore::Find(std::string_view id) {
  if (!web::IsSessionId(id)) return {};
  const std::string key = SessionKey(id);
  const BootClock::time_point now = BootClock::now();
  SessionCache::Ticket ticket;
  if (cache_) {
    if (std::optional<web::SessionValues> kept = cache_->Get(key, now)) {
      return {std::make_shared<web::Session>(std::string(id), std::move(*kept), std::string(id)),
              {}};
    }
    ticket = cache_->Before(now);
  }
  const Deadline until = deadline();
  // Every guarded request that the cache cannot answer asks this: prepared
  // once per connection, the server only runs it.
  const std::string fresh = "last_access >= now() - " + Seconds(options_.max_idle);
  const std::vector<std::string> params{key};
  auto [rows, err] =
      run(std::string("SELECT value, (extract(epoch FROM now() - last_access) * 1000)::bigint"
                      " FROM ") +
              kSessionTable + " WHERE key = $1 AND " + fresh,
          "korvo_session_find", params, until);
  if (err) return {nullptr, err};
  if (rows.empty() || rows.front().size() < 2) return {};
  auto age = std::chrono::milliseconds(std::max<int64_t>(ToInt(rows.front()[1]), 0));
  if (age >= touch_every_) {
    // At most once per touch interval per session; a failed touch only
    // shortens the session's life, so the lookup stands.
    if (!run(std::string("UPDATE ") + kSessionTable +
                 " SET last_access = now() WHERE key = $1 AND " + fresh,
             "korvo_session_touch", params, until)
             .error) {
      age = std::chrono::milliseconds(0);
    }
  }
  web::SessionValues values = DecodeValues(rows.front()[0]);
  if (cache_ && age < touch_every_) {
    // Kept no longer than until the next touch is due, so that the stored
    // last access lags the real one by a touch interval at most, as without
    // the cache.
    cache_->Put(ticket, key, values, now + (touch_every_ - age));
  }
  return {std::make_shared<web::Session>(std::string(id), std::move(values), std::string(id)), {}};
}

std::chrono::milliseconds PgSessionStore::holdFor(const std::string& recorded_ms) const {
  auto wait = std::max(options_.cache_lease, std::chrono::milliseconds(ToInt(recorded_ms)));
  return std::min(wait, kMaxHold);
}

base::Error PgSessionStore::Save(const std::shared_ptr<web::Session>& session) {
  const std::string id = session->id();
  const std::string old = session->StoredId();
  // A session saved before may be held in other processes' caches: they
  // hear of the change through the channel, in the same transaction, and
  // the statement reads how long the longest lease among them is.
  const bool held_elsewhere = !old.empty();
  const std::string old_key = held_elsewhere ? SessionKey(old) : "";
  if (held_elsewhere && cache_) cache_->Invalidate(old_key);
  std::vector<std::string> params{SessionKey(id), EncodeValues(session->Values())};
  std::string statement = "WITH ";
  if (held_elsewhere && old != id) {
    statement += std::string("gone AS (DELETE FROM ") + kSessionTable + " WHERE key = $3), ";
  }
  statement += std::string("saved AS (INSERT INTO ") + kSessionTable +
               " (key, value, last_access) VALUES ($1, $2, now())"
               " ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value,"
               " last_access = EXCLUDED.last_access) SELECT ";
  if (held_elsewhere) {
    params.push_back(old_key);
    statement += std::string("(SELECT coalesce(max(lease_ms), 0) FROM ") + kLeaseTable +
                 " WHERE seen > now() - interval '1 minute'), pg_notify('" + kChangeChannel +
                 "', $3)";
  } else {
    statement += "1";
  }
  auto [rows, err] = run(statement, "korvo_session_save", params, deadline());
  if (err) return err;
  session->MarkSaved();
  if (held_elsewhere) {
    // A lookup of ours that read the row before the commit may have kept it.
    if (cache_) cache_->Invalidate(old_key);
    // By then every process has applied the change or its lease has ended.
    const auto hold =
        holdFor(!rows.empty() && !rows.front().empty() ? rows.front()[0] : std::string());
    if (hold.count() > 0) session->HoldAnswerUntil(std::chrono::steady_clock::now() + hold);
  }
  return {};
}

bool PgSessionStore::CacheLeased() { return cache_ && cache_->Leased(BootClock::now()); }

int64_t PgSessionStore::CacheHeld() { return cache_ ? static_cast<int64_t>(cache_->Size()) : -1; }

base::Error PgSessionStore::Ping() { return run("SELECT 1", nullptr, {}, deadline()).error; }

base::Error PgSessionStore::Sweep() {
  if (base::Error err = run(std::string("DELETE FROM ") + kSessionTable +
                                " WHERE last_access < now() - " + Seconds(options_.max_idle),
                            nullptr, {}, deadline())
                            .error) {
    return err;
  }
  return run(std::string("DELETE FROM ") + kLeaseTable + " WHERE seen < now() - interval '1 hour'",
             nullptr, {}, deadline())
      .error;
}

void PgSessionStore::sweepLoop() {
  std::unique_lock lock(sweep_mu_);
  while (!stopping_) {
    if (sweep_cv_.wait_for(lock, options_.sweep_every, [this] { return stopping_; })) break;
    lock.unlock();
    (void)Sweep();
    lock.lock();
  }
}

}  // namespace sessions
