#include "web/dispatch/access_hook.h"

namespace web {

std::string ForwardedFor(const Request& req) {
  std::string out;
  auto range = req.equal_range("X-Forwarded-For");
  for (auto it = range.first; it != range.second; ++it) {
    if (!out.empty()) out += ',';
    out.append(it->value());
  }
  return out;
}

void LogAccess(const DispatchSetup& setup, std::string_view client, std::string_view method,
               std::string_view target, std::string_view route, int status, uint64_t bytes,
               std::chrono::steady_clock::time_point start) {
  if (setup.access_log == nullptr) return;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  setup.access_log->Record({client, method, target, route, status, bytes, took.count()});
}

}  // namespace web
