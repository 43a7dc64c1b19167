// The in-memory session store: sessions by id, each a map of string values,
// discarded after a time without use by a periodic sweep. Safe for
// concurrent use; a Session may be used by several requests at once.
#ifndef KORVO_WEB_SESSION_H_
#define KORVO_WEB_SESSION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace web {

inline constexpr char kSessionCookie[] = "korvo_session";

class Session {
 public:
  explicit Session(std::string id);

  std::string id() const;
  std::optional<std::string> Get(std::string_view key) const;
  void Set(std::string key, std::string value);
  void Delete(std::string_view key);
  bool Empty() const;

 private:
  friend class SessionStore;
  mutable std::mutex mu_;
  std::string id_;
  std::map<std::string, std::string, std::less<>> values_;
  std::atomic<std::chrono::steady_clock::rep> last_used_;
};

class SessionStore {
 public:
  using Duration = std::chrono::milliseconds;
  // Sessions unused for longer than max_idle are dropped by a sweep that runs
  // every sweep_every on a thread of the store's own.
  explicit SessionStore(Duration max_idle = std::chrono::hours(1),
                        Duration sweep_every = std::chrono::hours(1));
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // The stored session with that id, marked as used; nullptr for an id the
  // store did not issue or has dropped.
  std::shared_ptr<Session> Find(std::string_view id);
  // A new session with a fresh id, not yet stored.
  std::shared_ptr<Session> Start();
  // Stores the session under its id (marking it used).
  void Save(const std::shared_ptr<Session>& session);
  // Gives the session a fresh id and stores it under that id only.
  void Regenerate(const std::shared_ptr<Session>& session);

  // Drops the sessions idle for longer than max_idle now.
  void Sweep();
  size_t Size() const;

  // 16 bytes from getrandom(2) as 32 lower-case hex digits.
  static std::string NewId();

 private:
  void sweepLoop();

  const Duration max_idle_;
  const Duration sweep_every_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace web

#endif  // KORVO_WEB_SESSION_H_
