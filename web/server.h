// The HTTP/1.1 server: Asio I/O on a few threads, one parsed request at a
// time per connection handed to a worker pool for dispatch.
#ifndef KORVO_WEB_SERVER_H_
#define KORVO_WEB_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <boost/system/error_code.hpp>

#include "web/dispatch/dispatcher.h"
#include "web/http/streamed_answer.h"

namespace web {

struct ServerLimits {
  std::chrono::milliseconds request_timeout{30000};  // header and body
  std::chrono::milliseconds idle_timeout{60000};     // between keep-alive requests
  std::chrono::milliseconds write_timeout{30000};
  size_t header_limit = 64 * 1024;
  size_t io_threads = 4;
  size_t worker_threads = 64;
  // Streamed answers; the send timeout comes from AppConfig.
  StreamLimits stream;
  // Request-body bytes held at once over all connections; a request whose
  // body would pass it is answered 503. 0: four times MaxMemory, at least
  // 256 MiB.
  uint64_t body_budget = 0;
};

// True for an accept(2) failure after which accepting goes on: a passing
// shortage (descriptors, memory) or an error of the one connection being
// accepted. False when the listening socket itself has failed.
bool AcceptErrorIsTransient(const boost::system::error_code& ec);

// Listens on the configured HTTPAddr:HTTPPort and serves with setup until
// accepting fails. Ignores SIGPIPE for the whole process first: a client
// that goes away mid-answer must not end it. Returns 1 when the address cannot be bound or listened
// on, or accepting fails for good (logged at critical level).
[[nodiscard]] int Serve(const DispatchSetup& setup, const ServerLimits& limits = {});

}  // namespace web

#endif  // KORVO_WEB_SERVER_H_
