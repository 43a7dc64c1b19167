#include "web/admin/probe.h"

namespace web {

Probe::~Probe() {
  if (thread_.joinable()) thread_.join();
}

std::string Probe::Run(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!running_) {
    if (thread_.joinable()) thread_.join();
    running_ = true;
    ++started_;
    thread_ = std::thread([this, run = started_] {
      base::Error err = check_.check();
      std::string r = err ? (err.text().empty() ? "failed" : err.text()) : "";
      std::lock_guard l(mu_);
      result_ = std::move(r);
      finished_ = run;
      running_ = false;
      cv_.notify_all();
    });
  }
  const uint64_t mine = started_;
  if (!cv_.wait_until(lock, deadline, [&] { return finished_ >= mine; })) {
    return check_.name + ": no answer in time";
  }
  return result_.empty() ? "" : check_.name + ": " + result_;
}

}  // namespace web
