// Counts of failed logins per login name and per client address, so that a
// guesser is stopped before a hash is computed for it. One interface, two
// counters: the memory one (this process) and the PostgreSQL one (shared by
// every process of a deployment, sessions/pg_throttle.h).
//
// An attempt is counted when it is admitted, before its outcome is known, so
// that attempts running at once cannot pass the limit together; a success
// then clears its login's count and takes its address's attempt back.
// Each count lives in a fixed window that starts with the first attempt
// counted after the previous window ended.
#ifndef KORVO_WEB_LOGIN_THROTTLE_H_
#define KORVO_WEB_LOGIN_THROTTLE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace web {

struct ThrottleLimits {
  // Attempts allowed per window; 0: that count is not kept.
  int64_t per_login = 10;
  int64_t per_address = 100;
  std::chrono::milliseconds window{15 * 60 * 1000};
  // Counters held at most; past it the oldest is dropped.
  int64_t entries = 100000;
};

// Login names longer than this share the count of their first bytes.
inline constexpr size_t kThrottleKeyBytes = 256;

class LoginThrottle {
 public:
  virtual ~LoginThrottle() = default;
  // Counts one attempt for login and for address, or, when either count is
  // at its limit already, counts nothing and gives the whole seconds (at
  // least 1) until that window ends. 0: admitted. An error (the counter
  // cannot be reached) admits nothing.
  [[nodiscard]] virtual base::Result<int64_t> Admit(std::string_view login,
                                                    std::string_view address) = 0;
  // The admitted attempt matched: login's count is cleared and the
  // address's attempt taken back.
  virtual base::Error Succeeded(std::string_view login, std::string_view address) = 0;
  // The admitted attempt was not tried (the hash gate was full): both
  // counts are taken back.
  virtual base::Error NotTried(std::string_view login, std::string_view address) = 0;
};

// login cut to kThrottleKeyBytes.
std::string_view ThrottleKey(std::string_view login);

}  // namespace web

#endif  // KORVO_WEB_LOGIN_THROTTLE_H_
