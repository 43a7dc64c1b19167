#include "web/dispatch/metrics.h"

#include <cmath>
#include <cstdio>

#include "web/dispatch/dispatcher.h"
#include "web/dispatch/process_metrics.h"

namespace web {
namespace {

// Seventeen significant digits let a double be read back exactly, at the price of longer text: the
// bound 0.1 prints as 0.10000000000000001. Infinities and NaN are spelled out by hand because
// printf writes them differently.
std::string Number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A raw quote, backslash or newline would end the quoted label value or its line early.
std::string Label(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void Head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

}  // namespace

std::vector<double> LatencyBounds() {
  return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      buckets_(std::make_unique<std::atomic<uint64_t>[]>(bounds_.size() + 1)) {}

void Histogram::Observe(double seconds) {
  // Finds the first bound not below the value; equality stays in that bucket, as "le" demands.
  // With LatencyBounds, 0.003 passes 0.0005, 0.001 and 0.0025 and lands in index 3 (0.005), while
  // 12 passes every bound and lands in the extra last slot.
  size_t i = 0;
  while (i < bounds_.size() && seconds > bounds_[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  // The sum is kept in whole nanoseconds so that an integer add suffices; zero or negative
  // durations add nothing to it.
  const double ns = seconds > 0 ? seconds * 1e9 : 0;
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

std::string Histogram::Render(std::string_view name) const {
  std::string out;
  uint64_t running = 0;
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    // Buckets are stored separately but printed cumulatively: stored 2, 1, 0 come out as 2, 3, 3.
    running += buckets_[i].load(std::memory_order_relaxed);
    out.append(name).append("_bucket{le=\"");
    out.append(i < bounds_.size() ? Number(bounds_[i]) : "+Inf");
    out.append("\"} ").append(std::to_string(running)).append("\n");
  }
  // The count is the +Inf bucket, so that the two always agree.
  out.append(name).append("_sum ").append(
      Number(static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9));
  out.append("\n").append(name).append("_count ").append(std::to_string(running)).append("\n");
  return out;
}

Metrics::Metrics() : latency_(LatencyBounds()), db_connect_(LatencyBounds()) {}

void Metrics::Record(std::string_view route, std::string_view method, int status, double seconds) {
  latency_.Observe(seconds);
  std::string m = KnownMethod(method) ? std::string(method) : "other";
  std::lock_guard lock(mu_);
  ++requests_[Key{std::string(route), std::move(m), status}];
}

int Metrics::AddGauge(std::string name, std::string help, std::function<double()> fn) {
  std::lock_guard lock(mu_);
  int id = next_gauge_++;
  gauges_.emplace(id, Gauge{std::move(name), std::move(help), std::move(fn)});
  return id;
}

void Metrics::RemoveGauge(int id) {
  std::lock_guard lock(mu_);
  gauges_.erase(id);
}

std::string Metrics::Render() const {
  std::string out;
  std::map<Key, uint64_t> requests;
  std::vector<std::pair<std::string, std::string>> gauge_lines;  // name, text
  {
    std::lock_guard lock(mu_);
    requests = requests_;
    std::string_view family_before;
    for (const auto& [id, g] : gauges_) {
      std::string text;
      // Gauges of one family (a name with labels) added in a row share its head.
      std::string_view family = std::string_view(g.name).substr(0, g.name.find('{'));
      if (family != family_before) Head(text, family, "gauge", g.help);
      family_before = family;
      text.append(g.name).append(" ").append(Number(g.fn())).append("\n");
      gauge_lines.emplace_back(g.name, std::move(text));
    }
  }
  Head(out, "korvo_http_requests_total", "counter",
       "HTTP requests answered, by route pattern, method and status.");
  for (const auto& [key, n] : requests) {
    const auto& [route, method, status] = key;
    out.append("korvo_http_requests_total{route=\"").append(Label(route));
    out.append("\",method=\"").append(Label(method));
    out.append("\",status=\"").append(std::to_string(status)).append("\"} ");
    out.append(std::to_string(n)).append("\n");
  }
  Head(out, "korvo_http_request_duration_seconds", "histogram",
       "Time from a parsed request to its answer.");
  out += latency_.Render("korvo_http_request_duration_seconds");
  Head(out, "korvo_http_requests_in_flight", "gauge", "Requests being answered now.");
  out.append("korvo_http_requests_in_flight ")
      .append(std::to_string(in_flight_.load(std::memory_order_relaxed)))
      .append("\n");
  Head(out, "korvo_db_connect_duration_seconds", "histogram",
       "Time to open a database connection.");
  out += db_connect_.Render("korvo_db_connect_duration_seconds");
  for (const auto& [name, text] : gauge_lines) out += text;
  {
    std::lock_guard lock(mu_);
    out += build_info_;
  }
  out += ProcessMetricsText();
  return out;
}

void Metrics::SetBuildInfo(std::string version, std::string commit) {
  std::string lines;
  Head(lines, "korvo_build_info", "gauge", "The version and commit korvo-ws was built from.");
  lines.append("korvo_build_info{version=\"").append(Label(version));
  lines.append("\",commit=\"").append(Label(commit)).append("\"} 1\n");
  std::lock_guard lock(mu_);
  build_info_ = std::move(lines);
}

}  // namespace web
