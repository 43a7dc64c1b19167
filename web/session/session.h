// Sessions: the values of one session, and the store interface the web layer
// keeps them in. The memory store lives in web/session/memory_store.h; other
// stores (e.g. one in a database) implement SessionStore elsewhere.
#ifndef KORVO_WEB_SESSION_H_
#define KORVO_WEB_SESSION_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace web {

inline constexpr char kSessionCookie[] = "korvo_session";

using SessionValues = std::map<std::string, std::string, std::less<>>;

// 16 bytes from getrandom(2) as 32 lower-case hex digits.
std::string NewSessionId();
// True for exactly 32 lower-case hex digits, the only ids a store issues.
bool IsSessionId(std::string_view id);

// One session's id and values. Safe for concurrent use: the memory store
// hands the same Session to every request that carries its id.
class Session {
 public:
  // A session as its store knows it (stored_id "" for one not yet stored).
  Session(std::string id, SessionValues values, std::string stored_id);

  std::string id() const;
  std::optional<std::string> Get(std::string_view key) const;
  void Set(std::string key, std::string value);
  void Delete(std::string_view key);
  bool Empty() const;
  SessionValues Values() const;

  // Gives the session a fresh id; the store drops the id it knew it by when
  // the session is saved next.
  void Renew();
  // The id the store holds the session under; "" when it is not stored.
  std::string StoredId() const;
  // True when values or id changed since the store last saved or loaded it.
  bool Changed() const;
  // For stores: the session is now stored under its current id.
  void MarkSaved();
  // For stores whose change other processes learn of a moment later: the
  // answer that tells of this save must not go out before `until` (the
  // web layer waits for it without holding a worker). The default, the
  // clock's epoch, holds nothing.
  void HoldAnswerUntil(std::chrono::steady_clock::time_point until);
  std::chrono::steady_clock::time_point AnswerHeldUntil() const;

 private:
  mutable std::mutex mu_;
  std::string id_;
  SessionValues values_;
  std::string stored_id_;
  bool changed_ = false;
  std::chrono::steady_clock::time_point hold_until_{};
};

// A session store: safe for concurrent use by many requests.
class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // The session stored under id, marked as used; null for an id the store
  // did not issue or has discarded (ids of any other form than IsSessionId
  // are never looked up). The error is set, and the value null, when the
  // store could not be asked: that is not "no session".
  [[nodiscard]] virtual base::Result<std::shared_ptr<Session>> Find(std::string_view id) = 0;
  // A new, empty session with a fresh id, not yet stored.
  std::shared_ptr<Session> Start() const;
  // Stores the session's values under its id (after Renew, the previous id
  // finds nothing from then on, on every process sharing the store). Fails
  // when the store could not be written. The change holds for every
  // process once the session's AnswerHeldUntil has passed.
  [[nodiscard]] virtual base::Error Save(const std::shared_ptr<Session>& session) = 0;

  // True when Find never waits on anything but memory, so that it may run
  // on an I/O thread.
  virtual bool FindsQuickly() const { return false; }
  // How many sessions the store holds, or -1 when it does not count them.
  virtual int64_t Held() const { return -1; }
  // Fails when the store does not answer now. May block; callers that need
  // an answer in time run it apart.
  [[nodiscard]] virtual base::Error Ping() { return {}; }
};

}  // namespace web

#endif  // KORVO_WEB_SESSION_H_
