// The admin listener, apart from the API's port so that the API's routes
// stay as they are: GET /live, /ready and /metrics, plain text. Off unless
// AdminPort is set.
//   /live     200 while the process serves.
//   /ready    200 when every readiness check answers "" within a second
//             and no stop has begun, else 503 naming the first failure.
//   /metrics  the Prometheus text format (web/dispatch/metrics.h).
// Each connection gets one answer and is closed; at most a few are served
// at once, each on a thread of its own, so a slow check never holds up the
// API's I/O.
#ifndef KORVO_WEB_ADMIN_H_
#define KORVO_WEB_ADMIN_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "web/dispatch/metrics.h"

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

class AdminServer {
 public:
  // Listens on addr:port (port 0: any free one) and serves until destroyed.
  // The error names the address when it cannot be bound.
  [[nodiscard]] static std::pair<std::unique_ptr<AdminServer>, std::string> Start(
      const std::string& addr, int port, Metrics& metrics, std::vector<ReadyCheck> checks,
      std::chrono::milliseconds ready_within = std::chrono::seconds(1));
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  int port() const;

 private:
  struct Impl;
  explicit AdminServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

#endif  // KORVO_WEB_ADMIN_H_
