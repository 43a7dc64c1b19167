// The process's figures for the admin listener's /metrics, in the
// Prometheus text format: requests by route, method and status, their
// latency, requests in flight, and gauges and histograms that other modules
// feed (sessions held, the hash gate, the body budget, database connects).
// Safe for concurrent use.
#ifndef KORVO_WEB_METRICS_H_
#define KORVO_WEB_METRICS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace web {

// Counts of observations by upper bound (seconds), their sum and count.
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void Observe(double seconds);
  // The histogram's lines for a metric of that name (no HELP/TYPE lines).
  std::string Render(std::string_view name) const;

 private:
  const std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // bounds_.size() + 1 (+Inf)
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> sum_ns_{0};
};

// Latency bounds from half a millisecond to ten seconds.
std::vector<double> LatencyBounds();

class Metrics {
 public:
  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One request answered. route is the matched route's pattern (e.g.
  // "/v1/t/:table"), "static" or "none"; unknown methods count as "other".
  void Record(std::string_view route, std::string_view method, int status, double seconds);
  void Enter() { in_flight_.fetch_add(1, std::memory_order_relaxed); }
  void Leave() { in_flight_.fetch_sub(1, std::memory_order_relaxed); }

  Histogram& db_connect() { return db_connect_; }

  // A gauge read at every scrape until it is removed; fn must be safe to
  // call from the admin thread. Returns the id for RemoveGauge. A name may
  // carry labels (name{label="value"}); gauges of one name added one after
  // the other are shown under one head.
  int AddGauge(std::string name, std::string help, std::function<double()> fn);
  void RemoveGauge(int id);

  // korvo_build_info{version,commit} 1; without a call, no such line.
  void SetBuildInfo(std::string version, std::string commit);

  // Set once a stop has begun: /ready answers 503 from then on.
  std::atomic<bool> draining{false};

  std::string Render() const;

 private:
  struct Gauge {
    std::string name;
    std::string help;
    std::function<double()> fn;
  };
  using Key = std::tuple<std::string, std::string, int>;

  mutable std::mutex mu_;
  std::map<Key, uint64_t> requests_;
  std::map<int, Gauge> gauges_;
  int next_gauge_ = 1;
  Histogram latency_;
  Histogram db_connect_;
  std::atomic<int64_t> in_flight_{0};
  std::string build_info_;  // the metric's lines, written before serving
};

}  // namespace web

#endif  // KORVO_WEB_METRICS_H_
