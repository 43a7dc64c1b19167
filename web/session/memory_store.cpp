/*
 * Maps ids to shared sessions, each entry carrying the time of its last Find or Save, under one
 * mutex that the sweep thread takes too.
 */
#include "web/session/memory_store.h"

namespace web {

MemorySessionStore::MemorySessionStore(Duration max_idle, Duration sweep_every)
    : max_idle_(max_idle), sweep_every_(sweep_every), sweeper_([this] { sweepLoop(); }) {}

MemorySessionStore::~MemorySessionStore() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  sweeper_.join();
}

base::Result<std::shared_ptr<Session>> MemorySessionStore::Find(std::string_view id) {
  // A malformed id yields a null session without an error, the same result as an unknown id, and
  // costs no lock.
  if (!IsSessionId(id)) return {};
  std::lock_guard lock(mu_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return {};
  it->second.last_used = std::chrono::steady_clock::now();
  return {it->second.session, {}};
}

base::Error MemorySessionStore::Save(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mu_);
  std::string id = session->id();
  std::string old = session->StoredId();
  // After Renew the two ids differ. The old entry goes only now, so until this save the previous
  // id still finds the session.
  if (!old.empty() && old != id) {
    auto it = sessions_.find(old);
    if (it != sessions_.end() && it->second.session == session) sessions_.erase(it);
  }
  sessions_[id] = Entry{session, std::chrono::steady_clock::now()};
  // Must follow the StoredId call above, since it overwrites the old id with the current one.
  session->MarkSaved();
  return {};
}

int64_t MemorySessionStore::Held() const {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(sessions_.size());
}

void MemorySessionStore::Sweep() {
  auto limit = std::chrono::steady_clock::now() - max_idle_;
  std::lock_guard lock(mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.last_used < limit) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void MemorySessionStore::sweepLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Returns true on stopping, false when the interval has passed and a sweep is due.
    if (cv_.wait_for(lock, sweep_every_, [this] { return stopping_; })) break;
    lock.unlock();
    Sweep();
    lock.lock();
  }
}

}  // namespace web
