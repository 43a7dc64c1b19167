// The access log (AccessLog in app.conf): one JSON object per request on
// standard output, once its answer is complete:
//   {"time":"<RFC 3339 local>","client":"127.0.0.1","method":"GET",
//    "path":"/v1/t/items?column=id","status":200,"bytes":42,
//    "duration_ms":1.25,"route":"/v1/t/:table"}
// Texts are escaped as the structured log's message is (AppendLogString);
// the values of query parameters whose name speaks of a secret (pass,
// pwd, secret, token, in any case) are written as "***".
//
// Lines wait in a bounded queue for a writer thread of their own, so that a
// slow reader of standard output never holds a request: past the bound a
// line is dropped and counted. A line is at most about 4.2 KiB (the path is
// cut at 4 KiB), so the queue and the batch being written hold at most
// twice the bound.
#ifndef KORVO_WEB_ACCESS_LOG_H_
#define KORVO_WEB_ACCESS_LOG_H_

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace web {

// Bytes of lines waiting at most (besides the lines being written).
inline constexpr size_t kAccessLogQueueBytes = size_t{4} << 20;

struct AccessEntry {
  std::string_view client;
  std::string_view method;
  std::string_view target;  // path and query as sent
  std::string_view route;   // the matched pattern, "static" or "none"
  int status = 0;
  uint64_t bytes = 0;  // body bytes of the answer
  double seconds = 0;  // from the request's arrival to its answer
};

// The line (without its line end) for an entry at a moment.
std::string AccessLine(const AccessEntry& entry, std::time_t when);

// target with the values of secret-looking query parameters replaced.
std::string MaskTarget(std::string_view target);

class AccessLog {
 public:
  explicit AccessLog(int fd = STDOUT_FILENO, size_t max_queued_bytes = kAccessLogQueueBytes);
  // Writes what is queued, then stops the writer.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Queues the entry's line; never waits for the writer.
  void Record(const AccessEntry& entry);
  // Lines dropped because the queue was full.
  uint64_t Dropped();

 private:
  void loop();

  const int fd_;
  const size_t max_queued_bytes_;
  size_t queued_bytes_ = 0;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace web

#endif  // KORVO_WEB_ACCESS_LOG_H_
