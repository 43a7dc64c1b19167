// The admin listener, apart from the API's port so that the API's routes
// stay as they are: GET /live, /ready and /metrics, plain text. Off unless
// AdminPort is set.
//   /live     200 while the process serves.
//   /ready    200 when every readiness check answers "" within a second
//             and no stop has begun, else 503 naming the first failure.
//   /metrics  the Prometheus text format (web/dispatch/metrics.h).
// Each connection gets one answer and is closed. One thread reads the
// requests of every connection, a few others answer them, so a slow check
// never holds up the API's I/O. A connection has kDeadline from its accept
// to send its request and have its checks run (then kWriteTime to take the
// answer), else it is closed unanswered; at most kMaxConnections are held,
// and a new one past that closes the oldest still sending its request, so
// slow or idle clients cannot keep a health check out.
#ifndef KORVO_WEB_ADMIN_H_
#define KORVO_WEB_ADMIN_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "web/admin/probe.h"
#include "web/dispatch/metrics.h"

namespace web {

class AdminServer {
 public:
  static constexpr std::chrono::milliseconds kDeadline{2000};
  static constexpr std::chrono::milliseconds kWriteTime{1000};
  static constexpr size_t kMaxConnections = 32;

  // Listens on addr:port (port 0: any free one) and serves until destroyed.
  // The error names the address when it cannot be bound (the value is then
  // null).
  [[nodiscard]] static base::Result<std::unique_ptr<AdminServer>> Start(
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
