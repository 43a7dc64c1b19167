// The process's own figures in the Prometheus text format, under the names
// Prometheus's client libraries use: process_cpu_seconds_total,
// process_resident_memory_bytes, process_virtual_memory_bytes,
// process_open_fds, process_max_fds and process_start_time_seconds. Read
// from /proc at each call; a figure that cannot be read is left out.
#ifndef KORVO_WEB_PROCESS_METRICS_H_
#define KORVO_WEB_PROCESS_METRICS_H_

#include <string>

namespace web {

std::string ProcessMetricsText();

}  // namespace web

#endif  // KORVO_WEB_PROCESS_METRICS_H_
