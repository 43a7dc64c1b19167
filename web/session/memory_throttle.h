// The login throttle of one process: counters in memory, at most
// limits.entries of them (the one used longest ago goes first). Safe from any
// thread.
#ifndef KORVO_WEB_MEMORY_THROTTLE_H_
#define KORVO_WEB_MEMORY_THROTTLE_H_

#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

#include "web/session/login_throttle.h"

namespace web {

class MemoryThrottle : public LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit MemoryThrottle(ThrottleLimits limits, Clock clock = nullptr);

  base::Result<int64_t> Admit(std::string_view login, std::string_view address) override;
  base::Error Succeeded(std::string_view login, std::string_view address) override;
  base::Error NotTried(std::string_view login, std::string_view address) override;

  // Counters held now.
  size_t Held();

 private:
  struct Entry {
    int64_t count = 0;
    std::chrono::steady_clock::time_point start;
    std::list<std::string>::iterator order;
  };
  // The live entry of key (a stale window restarted), made when missing.
  Entry& entry(const std::string& key, std::chrono::steady_clock::time_point now);
  int64_t waitFor(const Entry& e, std::chrono::steady_clock::time_point now) const;
  void takeBack(const std::string& key);

  const ThrottleLimits limits_;
  const Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // used longest ago first
};

}  // namespace web

#endif  // KORVO_WEB_MEMORY_THROTTLE_H_
