#include "web/dispatch/process_metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/file.h"

namespace web {

namespace {

// The fields of /proc/self/stat after the command name (which may hold
// blanks and parentheses, so the split starts after its last ')'): the
// first one is field 3, the state.
std::vector<std::string> StatFields() {
  base::Result<std::string> stat = base::ReadFile("/proc/self/stat");
  std::vector<std::string> fields;
  size_t close = stat.value.rfind(')');
  if (stat.error || close == std::string::npos) return fields;
  std::istringstream in(stat.value.substr(close + 1));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// The system's boot time in seconds since the epoch (btime of /proc/stat).
std::optional<double> BootTime() {
  base::Result<std::string> stat = base::ReadFile("/proc/stat");
  size_t at = stat.value.find("\nbtime ");
  if (stat.error || at == std::string::npos) return std::nullopt;
  return std::strtod(stat.value.c_str() + at + 7, nullptr);
}

void Add(std::string& out, const char* name, const char* type, const char* help, double value) {
  char number[64];
  std::snprintf(number, sizeof number, "%.15g", value);
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  out.append(name).append(" ").append(number).append("\n");
}

}  // namespace

std::string ProcessMetricsText() {
  std::string out;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // Numbered as in proc(5): utime 14, stime 15, starttime 22, vsize 23, rss 24.
  std::vector<std::string> f = StatFields();
  auto field = [&f](size_t n) { return std::strtod(f[n - 3].c_str(), nullptr); };
  if (f.size() >= 22 && ticks > 0) {
    Add(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.",
        (field(14) + field(15)) / ticks);
    Add(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", field(23));
    Add(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
        field(24) * page);
    if (std::optional<double> boot = BootTime()) {
      Add(out, "process_start_time_seconds", "gauge",
          "Start time of the process since unix epoch in seconds.", *boot + field(22) / ticks);
    }
  }
  std::error_code ec;
  double open = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++open;
  }
  // The iterator's own descriptor is counted too; it is closed again now.
  if (!ec && open > 0) {
    Add(out, "process_open_fds", "gauge", "Number of open file descriptors.", open - 1);
  }
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    Add(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
        static_cast<double>(limit.rlim_cur));
  }
  return out;
}

}  // namespace web
