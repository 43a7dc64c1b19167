#include "sessions/pg_store.h"

#include <boost/json.hpp>

#include "web/log/log.h"

namespace sessions {
namespace {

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

// Failures after which a fresh connection may well succeed: no server
// answer at all (the connection broke), a connection-class SQLSTATE, or the
// server going down under the connection.
bool ConnectionLost(const base::Error& err) {
  const std::string& state = err.sqlstate();
  return state.empty() || state.rfind("08", 0) == 0 || state == "57P01" ||
         state == "57P02" || state == "57P03";
}

constexpr char kUndefinedTable[] = "42P01";
// Two processes creating the table at once: one of them loses the race on
// the catalog's unique index; the table is there all the same.
constexpr char kUniqueViolation[] = "23505";
constexpr char kDuplicateTable[] = "42P07";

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
    : options_(std::move(options)), sweeper_([this] { sweepLoop(); }) {
  const size_t n = std::max<size_t>(options_.connections, 1);
  for (size_t i = 0; i < n; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->db = korvo::Open("postgres", WithConnectTimeout(options_.params, 2));
    slots_.push_back(std::move(slot));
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

PgSessionStore::Slot* PgSessionStore::acquire() {
  std::unique_lock lock(mu_);
  Slot* found = nullptr;
  freed_.wait_for(lock, options_.wait_for_connection, [&] {
    for (auto& s : slots_) {
      if (!s->busy) {
        found = s.get();
        return true;
      }
    }
    return false;
  });
  if (found != nullptr) found->busy = true;
  return found;
}

void PgSessionStore::release(Slot* slot) {
  {
    std::lock_guard lock(mu_);
    slot->busy = false;
  }
  freed_.notify_one();
}

base::Error PgSessionStore::ensureTable(korvo::Db& db) {
  if (table_ready_.load()) return {};
  base::Error err = db.QueryQuietly(std::string("CREATE TABLE IF NOT EXISTS ") +
                                    kSessionTable +
                                    " (id text PRIMARY KEY, value text NOT NULL,"
                                    " last_access timestamptz NOT NULL DEFAULT now())")
                        .error;
  if (err && err.sqlstate() != kUniqueViolation && err.sqlstate() != kDuplicateTable) {
    return err;
  }
  table_ready_ = true;
  return {};
}

base::Result<korvo::OptionalRows> PgSessionStore::run(const std::string& statement,
                                                      const char* name,
                                                      const std::vector<std::string>& params) {
  Slot* slot = acquire();
  if (slot == nullptr) {
    base::Error err("session store: no free connection");
    note(err);
    return {std::nullopt, err};
  }
  korvo::OptionalRows rows;
  base::Error err;
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = ensureTable(slot->db);
    if (!err) {
      auto [r, e] = name != nullptr ? slot->db.QueryPreparedQuietly(name, statement, params)
                                    : slot->db.QueryQuietly(statement);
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
  release(slot);
  if (err) {
    // The statement is not part of the error: it carries session ids.
    base::Error named("session store: " + err.text(), err.sqlstate());
    note(named);
    return {std::nullopt, named};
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
  // Every guarded request asks this: prepared once per connection, the
  // server only runs it. The flag as 0 or 1: the library gives booleans a
  // text form of its own.
  const std::string fresh = "last_access >= now() - " + Seconds(options_.max_idle);
  const std::vector<std::string> key{std::string(id)};
  auto [rows, err] = run(std::string("SELECT value, (last_access < now() - ") +
                             Seconds(options_.touch_every) + ")::int AS stale FROM " +
                             kSessionTable + " WHERE id = $1 AND " + fresh,
                         "korvo_session_find", key);
  if (err) return {nullptr, err};
  if (!rows || rows->empty()) return {};
  const korvo::AssRow& row = rows->front();
  if (row.GetString("stale") == "1") {
    // At most once per touch interval per session; a failed touch only
    // shortens the session's life, so the lookup stands.
    (void)run(std::string("UPDATE ") + kSessionTable +
                  " SET last_access = now() WHERE id = $1 AND " + fresh,
              "korvo_session_touch", key);
  }
  auto session = std::make_shared<web::Session>(std::string(id),
                                                DecodeValues(row.GetString("value")),
                                                std::string(id));
  return {session, {}};
}

base::Error PgSessionStore::Save(const std::shared_ptr<web::Session>& session) {
  const std::string id = session->id();
  const std::string old = session->StoredId();
  std::string statement;
  if (!old.empty() && old != id) {
    statement = std::string("WITH gone AS (DELETE FROM ") + kSessionTable +
                " WHERE id = " + korvo::Quote(old) + ") ";
  }
  statement += std::string("INSERT INTO ") + kSessionTable +
               " (id, value, last_access) VALUES (" + korvo::Quote(id) + ", " +
               korvo::Quote(EncodeValues(session->Values())) +
               ", now()) ON CONFLICT (id) DO UPDATE SET value = EXCLUDED.value,"
               " last_access = EXCLUDED.last_access";
  if (base::Error err = run(statement).error) return err;
  session->MarkSaved();
  return {};
}

base::Error PgSessionStore::Ping() { return run("SELECT 1").error; }

base::Error PgSessionStore::Sweep() {
  return run(std::string("DELETE FROM ") + kSessionTable + " WHERE last_access < now() - " +
             Seconds(options_.max_idle))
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
