#include "web/session/session.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "web/log/log.h"

namespace web {

std::string NewSessionId() {
  unsigned char bytes[16];
  size_t got = 0;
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
    // High half first: byte 0xa7 gives "a7", so 16 bytes make the 32 digits IsSessionId requires.
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

bool IsSessionId(std::string_view id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Session::Session(std::string id, SessionValues values, std::string stored_id)
    : id_(std::move(id)), values_(std::move(values)), stored_id_(std::move(stored_id)) {}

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
  changed_ = true;
}

void Session::Delete(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  // Deleting a missing key leaves changed_ as it was, whereas Set raises it even for an equal
  // value.
  if (it == values_.end()) return;
  values_.erase(it);
  changed_ = true;
}

bool Session::Empty() const {
  std::lock_guard lock(mu_);
  return values_.empty();
}

SessionValues Session::Values() const {
  std::lock_guard lock(mu_);
  return values_;
}

void Session::Renew() {
  // Drawn before locking, so the system call doesn't hold up other users of the session.
  // stored_id_ stays, letting Save find the old entry.
  std::string fresh = NewSessionId();
  std::lock_guard lock(mu_);
  id_ = std::move(fresh);
  changed_ = true;
}

std::string Session::StoredId() const {
  std::lock_guard lock(mu_);
  return stored_id_;
}

bool Session::Changed() const {
  std::lock_guard lock(mu_);
  return changed_;
}

void Session::MarkSaved() {
  std::lock_guard lock(mu_);
  stored_id_ = id_;
  changed_ = false;
}

void Session::HoldAnswerUntil(std::chrono::steady_clock::time_point until) {
  std::lock_guard lock(mu_);
  hold_until_ = until;
}

std::chrono::steady_clock::time_point Session::AnswerHeldUntil() const {
  std::lock_guard lock(mu_);
  return hold_until_;
}

std::shared_ptr<Session> SessionStore::Start() const {
  return std::make_shared<Session>(NewSessionId(), SessionValues{}, "");
}

}  // namespace web
