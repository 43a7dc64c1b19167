#include "sessions/change_feed.h"

#include <unistd.h>

#include <algorithm>

#include "sessions/pg_store.h"
#include "web/log/log.h"

namespace sessions {
namespace {

// How long the feed waits after the database did not answer.
constexpr std::chrono::milliseconds kRetry{200};
// How often the lease is recorded, and how old the last record may be
// while the cache serves: others count records of the last minute.
constexpr std::chrono::seconds kRecordEvery{10};
constexpr std::chrono::seconds kRecordServes{30};

// This process among the others in the lease table: host, process id and
// a random part (a process id comes again after a restart).
std::string InstanceName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + "/" + std::to_string(::getpid()) + "/" +
         web::NewSessionId().substr(0, 8);
}

}  // namespace

ChangeFeed::ChangeFeed(const std::string& params, std::chrono::milliseconds lease,
                       std::chrono::milliseconds timeout, SessionCache& cache)
    : conn_(params),
      cache_(cache),
      lease_(lease),
      timeout_(timeout),
      period_(std::max<std::chrono::milliseconds>(lease / 5, std::chrono::milliseconds(1))),
      instance_(InstanceName()),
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

bool ChangeFeed::recorded(BootClock::time_point now) {
  if (!recorded_at_ || now - *recorded_at_ >= kRecordEvery) {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    base::Error err =
        conn_
            .Run(std::string("INSERT INTO ") + kLeaseTable +
                     " (instance, lease_ms, seen) VALUES ($1, $2, now()) ON CONFLICT (instance)"
                     " DO UPDATE SET lease_ms = EXCLUDED.lease_ms, seen = EXCLUDED.seen",
                 nullptr, {instance_, std::to_string(lease_.count())}, deadline)
            .error;
    if (!err) {
      if (!recorded_at_ || now - *recorded_at_ >= kRecordServes) {
        // Others may not have counted our lease until now: serve once every
        // change that read the table before has had its deadline.
        serve_from_ = now + timeout_ + std::chrono::milliseconds(500);
        cache_.Clear();
      }
      recorded_at_ = now;
    }
  }
  return recorded_at_ && now - *recorded_at_ < kRecordServes && now >= serve_from_;
}

bool ChangeFeed::beat() {
  const BootClock::time_point sent = BootClock::now();
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  auto [rows, err] = conn_.Run(std::string("SELECT pg_backend_pid(), (SELECT count(*) FROM"
                                           " pg_listening_channels() AS c WHERE c = '") +
                                   kChangeChannel + "')",
                               nullptr, {}, deadline);
  for (const std::string& key : conn_.TakeNotifications(kChangeChannel)) cache_.Invalidate(key);
  if (err || rows.empty() || rows.front().size() < 2) {
    cache_.Clear();
    listening_pid_.clear();
    return false;
  }
  const std::string pid = rows.front()[0];
  if (pid != std::to_string(conn_.BackendPid())) {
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
  if (rows.front()[1] != "1" || pid != listening_pid_) {
    // A new backend, or one that we did not make listen: what it missed is
    // unknown, so nothing kept is trusted. The next beat confirms.
    cache_.Clear();
    listening_pid_.clear();
    if (conn_.Run(std::string("LISTEN ") + kChangeChannel, nullptr, {}, deadline).error) {
      return false;
    }
    listening_pid_ = pid;
    return true;
  }
  if (recorded(sent)) cache_.Confirm(sent);
  return true;
}

}  // namespace sessions
