#include "sessions/change_feed.h"

#include <algorithm>

#include "sessions/pg_store.h"
#include "web/log/log.h"

namespace sessions {
namespace {

// How long the feed waits after the database did not answer.
constexpr std::chrono::milliseconds kRetry{200};

}  // namespace

ChangeFeed::ChangeFeed(const std::string& params, std::chrono::milliseconds lease,
                       SessionCache& cache)
    : db_(korvo::Open("postgres", WithConnectTimeout(params, 2))),
      cache_(cache),
      period_(std::max<std::chrono::milliseconds>(lease / 5, std::chrono::milliseconds(1))),
      thread_([this] { loop(); }) {}

ChangeFeed::~ChangeFeed() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ChangeFeed::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    lock.unlock();
    const bool answered = beat();
    lock.lock();
    wake_.wait_for(lock, answered ? period_ : kRetry, [this] { return stopping_; });
  }
}

bool ChangeFeed::beat() {
  const SessionCache::Clock::time_point sent = SessionCache::Clock::now();
  auto [rows, err] = db_.QueryQuietly(
      std::string("SELECT pg_backend_pid() AS pid, (SELECT count(*) FROM"
                  " pg_listening_channels() AS c WHERE c = '") +
      kChangeChannel + "') AS listening");
  for (const std::string& id : db_.TakeNotifications(kChangeChannel)) cache_.Invalidate(id);
  if (err || !rows || rows->empty()) {
    cache_.Clear();
    listening_pid_.clear();
    return false;
  }
  const korvo::AssRow& row = rows->front();
  const std::string pid = row.GetString("pid");
  if (pid != std::to_string(db_.ConnectionPid())) {
    // A pooler between us and the server: our LISTEN may sit on a server
    // connection that other clients use, and they would take our
    // notifications. The cache stays off.
    if (!through_pooler_) {
      through_pooler_ = true;
      web::LogWeb("WARN",
                  "session cache off: the session store's connection goes through a pooler"
                  " (LISTEN needs a connection straight to PostgreSQL)");
    }
    cache_.Clear();
    return false;  // no use asking often
  }
  if (row.GetString("listening") != "1" || pid != listening_pid_) {
    // A new backend, or one that we did not make listen: what it missed is
    // unknown, so nothing kept is trusted. The next beat confirms.
    cache_.Clear();
    listening_pid_.clear();
    if (db_.QueryQuietly(std::string("LISTEN ") + kChangeChannel).error) return false;
    listening_pid_ = pid;
    return true;
  }
  cache_.Confirm(sent);
  return true;
}

}  // namespace sessions
