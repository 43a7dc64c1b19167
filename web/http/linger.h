// Closing with unread request bytes makes the kernel reset the connection,
// which can destroy the answer before the client reads it: a linger stops
// sending, reads and drops what is left (up to a bound, for a time), then
// closes. On the I/O thread, which holds the socket.
#ifndef KORVO_WEB_HTTP_LINGER_H_
#define KORVO_WEB_HTTP_LINGER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "web/http/request_reader.h"
#include "web/http/socket_turn.h"

namespace web {

class Linger {
 public:
  // After a whole request a little is dropped; after a refused upload more,
  // as its client may be writing a large body before it reads.
  void ExpectRefusedRest(const RequestReader::UnreadRest& rest);

  // Drops what buffer holds and what still comes, then calls closed. keep
  // is held until then.
  void Begin(SocketTurn& turn, boost::beast::flat_buffer& buffer, std::shared_ptr<void> keep,
             std::function<void()> closed);

 private:
  void dropped(boost::beast::flat_buffer& buffer, size_t n);
  void drain(SocketTurn& turn, boost::beast::flat_buffer& buffer, std::shared_ptr<void> keep,
             std::function<void()> closed);

  uint64_t left_ = 1u << 20;  // request bytes still to drop before closing
  std::chrono::seconds time_{2};
  bool chunked_ = false;  // the rest is a chunked body
  std::string tail_;      // the last bytes dropped of it
};

}  // namespace web

#endif  // KORVO_WEB_HTTP_LINGER_H_
