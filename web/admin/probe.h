// One readiness check of the admin listener, run on a thread of its own; a
// caller that arrives while a run is going on waits for that run instead of
// starting another, so a hanging check holds one thread, however often
// /ready is asked.
#ifndef KORVO_WEB_ADMIN_PROBE_H_
#define KORVO_WEB_ADMIN_PROBE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"

namespace web {

// A readiness check: fails when its part does not answer. It may block; it
// runs on a thread of its own, one run at a time per check.
struct ReadyCheck {
  std::string name;
  std::function<base::Error()> check;
  // Optional: a line shown in /ready's answer, whatever it is (state that
  // does not decide readiness, e.g. which standbys serve reads). A check
  // that only notes may leave check empty.
  std::function<std::string()> note = nullptr;
};

class Probe {
 public:
  explicit Probe(ReadyCheck c) : check_(std::move(c)) {}
  // Waits for a run still going on (its check must end by itself).
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // "" when the check passed by deadline, else "name: why".
  std::string Run(std::chrono::steady_clock::time_point deadline);

 private:
  ReadyCheck check_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  uint64_t started_ = 0;
  uint64_t finished_ = 0;
  std::string result_;
  std::thread thread_;
};

}  // namespace web

#endif  // KORVO_WEB_ADMIN_PROBE_H_
