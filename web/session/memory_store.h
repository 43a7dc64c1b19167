// The in-memory session store: sessions by id in this process, discarded
// after a time without use by a periodic sweep on a thread of the store's
// own. Requests carrying the same id share one Session object, so a value set
// by one is seen by the others at once.
#ifndef KORVO_WEB_MEMORY_STORE_H_
#define KORVO_WEB_MEMORY_STORE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "web/session/session.h"

namespace web {

class MemorySessionStore : public SessionStore {
 public:
  using Duration = std::chrono::milliseconds;
  // Sessions unused for longer than max_idle are dropped by a sweep that runs
  // every sweep_every.
  explicit MemorySessionStore(Duration max_idle = std::chrono::hours(1),
                              Duration sweep_every = std::chrono::hours(1));
  ~MemorySessionStore() override;
  MemorySessionStore(const MemorySessionStore&) = delete;
  MemorySessionStore& operator=(const MemorySessionStore&) = delete;

  base::Result<std::shared_ptr<Session>> Find(std::string_view id) override;
  base::Error Save(const std::shared_ptr<Session>& session) override;
  int64_t Held() const override;
  bool FindsQuickly() const override { return true; }

  // Drops the sessions idle for longer than max_idle now.
  void Sweep();

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    std::chrono::steady_clock::time_point last_used;
  };
  void sweepLoop();

  const Duration max_idle_;
  const Duration sweep_every_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> sessions_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace web

#endif  // KORVO_WEB_MEMORY_STORE_H_
