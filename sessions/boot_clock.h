// A clock that keeps counting while the host is suspended (CLOCK_BOOTTIME).
// Leases are measured on it: a lease taken before a suspend has run out
// after it, as it has for every other process that shares the store, while
// steady_clock (CLOCK_MONOTONIC) stops during the suspend.
#ifndef KORVO_SESSIONS_BOOT_CLOCK_H_
#define KORVO_SESSIONS_BOOT_CLOCK_H_

#include <time.h>

#include <chrono>

namespace sessions {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

}  // namespace sessions

#endif  // KORVO_SESSIONS_BOOT_CLOCK_H_
