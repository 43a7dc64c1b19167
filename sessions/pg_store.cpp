#include "sessions/pg_store.h"

#include <algorithm>
#include <optional>

#include <boost/json.hpp>

#include "korvo/sqlstate.h"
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

using korvo::ConnectionLost;
using korvo::sqlstate::kUndefinedTable;
// Two processes creating the table at once: one of them loses the race on
// the catalog's unique index; the table is there all the same.
using korvo::sqlstate::kUniqueViolation;
using korvo::sqlstate::kDuplicateTable;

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
      sweeper_([this] { sweepLoop(); }) {
  const size_t n = std::max<size_t>(options_.connections, 1);
  for (size_t i = 0; i < n; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->db = korvo::Open("postgres", WithConnectTimeout(options_.params, 2));
    slots_.push_back(std::move(slot));
  }
  if (options_.cache_lease.count() > 0) {
    cache_ = std::make_unique<SessionCache>(options_.cache_lease, options_.cache_capacity);
    feed_ = std::make_unique<ChangeFeed>(options_.params, options_.cache_lease, *cache_);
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
  const SessionCache::Clock::time_point now = SessionCache::Clock::now();
  SessionCache::Ticket ticket;
  if (cache_) {
    if (std::optional<web::SessionValues> kept = cache_->Get(id, now)) {
      return {std::make_shared<web::Session>(std::string(id), std::move(*kept), std::string(id)),
              {}};
    }
    ticket = cache_->Before(now);
  }
  // Every guarded request that the cache cannot answer asks this: prepared
  // once per connection, the server only runs it.
  const std::string fresh = "last_access >= now() - " + Seconds(options_.max_idle);
  const std::vector<std::string> key{std::string(id)};
  auto [rows, err] =
      run(std::string("SELECT value, (extract(epoch FROM now() - last_access) * 1000)::bigint"
                      " AS age_ms FROM ") +
              kSessionTable + " WHERE id = $1 AND " + fresh,
          "korvo_session_find", key);
  if (err) return {nullptr, err};
  if (!rows || rows->empty()) return {};
  const korvo::AssRow& row = rows->front();
  auto age = std::chrono::milliseconds(std::max<int64_t>(row.GetInt("age_ms"), 0));
  if (age >= touch_every_) {
    // At most once per touch interval per session; a failed touch only
    // shortens the session's life, so the lookup stands.
    if (!run(std::string("UPDATE ") + kSessionTable +
                 " SET last_access = now() WHERE id = $1 AND " + fresh,
             "korvo_session_touch", key)
             .error) {
      age = std::chrono::milliseconds(0);
    }
  }
  web::SessionValues values = DecodeValues(row.GetString("value"));
  if (cache_ && age < touch_every_) {
    // Kept no longer than until the next touch is due, so that the stored
    // last access lags the real one by a touch interval at most, as without
    // the cache.
    cache_->Put(ticket, std::string(id), values, now + (touch_every_ - age));
  }
  auto session = std::make_shared<web::Session>(std::string(id), std::move(values),
                                                std::string(id));
  return {session, {}};
}

base::Error PgSessionStore::Save(const std::shared_ptr<web::Session>& session) {
  const std::string id = session->id();
  const std::string old = session->StoredId();
  // A session saved before may be held in other processes' caches: they
  // hear of the change through the channel, in the same transaction.
  const bool held_elsewhere = !old.empty();
  if (held_elsewhere && cache_) cache_->Invalidate(old);
  std::string statement = "WITH ";
  if (held_elsewhere && old != id) {
    statement += std::string("gone AS (DELETE FROM ") + kSessionTable +
                 " WHERE id = " + korvo::Quote(old) + "), ";
  }
  statement += std::string("saved AS (INSERT INTO ") + kSessionTable +
               " (id, value, last_access) VALUES (" + korvo::Quote(id) + ", " +
               korvo::Quote(EncodeValues(session->Values())) +
               ", now()) ON CONFLICT (id) DO UPDATE SET value = EXCLUDED.value,"
               " last_access = EXCLUDED.last_access) SELECT ";
  statement += held_elsewhere ? std::string("pg_notify('") + kChangeChannel + "', " +
                                    korvo::Quote(old) + ")"
                              : std::string("1");
  if (base::Error err = run(statement).error) return err;
  session->MarkSaved();
  if (held_elsewhere && cache_) {
    // A lookup of ours that read the row before the commit may have kept it.
    cache_->Invalidate(old);
    // By now every process has applied the change or its lease has ended.
    std::this_thread::sleep_for(options_.cache_lease);
  }
  return {};
}

bool PgSessionStore::CacheLeased() {
  return cache_ && cache_->Leased(SessionCache::Clock::now());
}

int64_t PgSessionStore::CacheHeld() {
  return cache_ ? static_cast<int64_t>(cache_->Size()) : -1;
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
