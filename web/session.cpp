/*
 * Keeps sessions in memory under random ids and drops those left unused too long. A session from
 * Start is unknown to the store until Save or Regenerate puts it in the map; Find then hands out
 * that same shared object. The store's mutex guards the map and the stop flag, while each
 * session's own mutex guards its id and values. last_used_ is atomic because Save stamps it
 * without holding either lock. A background thread runs Sweep until the destructor stops it.
 */
#include "web/session.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "web/log.h"

namespace web {

namespace {

std::chrono::steady_clock::rep Now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

Session::Session(std::string id) : id_(std::move(id)), last_used_(Now()) {}

std::string Session::id() const {
  std::lock_guard lock(mu_);
  return id_;
}

std::optional<std::string> Session::Get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void Session::Set(std::string key, std::string value) {
  std::lock_guard lock(mu_);
  values_[std::move(key)] = std::move(value);
}

void Session::Delete(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

bool Session::Empty() const {
  std::lock_guard lock(mu_);
  return values_.empty();
}

// The thread starts here and uses the mutex, condition variable and flag at once, so sweeper_ must
// stay the last member declared.
SessionStore::SessionStore(Duration max_idle, Duration sweep_every)
    : max_idle_(max_idle), sweep_every_(sweep_every),
      sweeper_([this] { sweepLoop(); }) {}

SessionStore::~SessionStore() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  sweeper_.join();
}

std::string SessionStore::NewId() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
  // requests the remainder until all 16 are filled.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a secure random source no id can be trusted.
      LogWeb("CRIT", "getrandom failed");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::shared_ptr<Session> SessionStore::Find(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return nullptr;
  it->second->last_used_ = Now();
  return it->second;
}

std::shared_ptr<Session> SessionStore::Start() {
  return std::make_shared<Session>(NewId());
}

void SessionStore::Save(const std::shared_ptr<Session>& session) {
  std::string id = session->id();
  session->last_used_ = Now();
  std::lock_guard lock(mu_);
  sessions_[id] = session;
}

// Holds the store's lock and then the session's; code that needs both must keep this order or risk
// deadlock.
void SessionStore::Regenerate(const std::shared_ptr<Session>& session) {
  std::string fresh = NewId();
  std::lock_guard lock(mu_);
  std::string old;
  {
    std::lock_guard slock(session->mu_);
    old = session->id_;
    session->id_ = fresh;
  }
  auto it = sessions_.find(old);
  // A session never saved has no old entry, and an entry holding a different object is left alone.
  if (it != sessions_.end() && it->second == session) sessions_.erase(it);
  session->last_used_ = Now();
  sessions_[fresh] = session;
}

void SessionStore::Sweep() {
  auto limit = Now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           max_idle_).count();
  std::lock_guard lock(mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // With a max_idle of one hour, a session last used 61 minutes ago goes. A request still
    // holding its pointer keeps the object alive.
    if (it->second->last_used_.load() < limit) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t SessionStore::Size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

void SessionStore::sweepLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (cv_.wait_for(lock, sweep_every_, [this] { return stopping_; })) break;
    // Sweep locks the same non-recursive mutex, so holding it across the call would deadlock.
    lock.unlock();
    Sweep();
    lock.lock();
  }
}

}  // namespace web
