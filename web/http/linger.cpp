#include "web/http/linger.h"

#include <algorithm>

namespace web {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

namespace {
constexpr uint64_t kRefusedDrainLimit = 256u << 20;
constexpr std::chrono::seconds kRefusedDrainTime{5};
}  // namespace

void Linger::ExpectRefusedRest(const RequestReader::UnreadRest& rest) {
  left_ = kRefusedDrainLimit;
  time_ = kRefusedDrainTime;
  chunked_ = rest.chunked;
  if (rest.length) left_ = std::min<uint64_t>(*rest.length, kRefusedDrainLimit);
}

void Linger::Begin(SocketTurn& turn, beast::flat_buffer& buffer, std::shared_ptr<void> keep,
                   std::function<void()> closed) {
  beast::error_code ignored;
  beast::tcp_stream& stream = turn.Io();
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(time_);
  dropped(buffer, buffer.size());
  drain(turn, buffer, std::move(keep), std::move(closed));
}

// Drops the n bytes at the end of the buffer. Once a declared rest is in, or
// what ends a chunked body (the last chunk with no trailers), nothing more
// comes and the connection closes at once.
void Linger::dropped(beast::flat_buffer& buffer, size_t n) {
  left_ -= std::min<uint64_t>(n, left_);
  if (chunked_) {
    const char* p = static_cast<const char*>(buffer.data().data());
    const size_t take = std::min(n, buffer.size());
    tail_.append(p + buffer.size() - take, take);
    if (tail_.find("\r\n0\r\n\r\n") != std::string::npos) left_ = 0;
    if (tail_.size() > 6) tail_.erase(0, tail_.size() - 6);
  }
  buffer.clear();
}

void Linger::drain(SocketTurn& turn, beast::flat_buffer& buffer, std::shared_ptr<void> keep,
                   std::function<void()> closed) {
  if (left_ == 0) return closed();
  const size_t room = std::min<size_t>(kReadSlack, buffer.max_size() - buffer.size());
  turn.Io().async_read_some(buffer.prepare(std::min<uint64_t>(room, left_)),
                            [this, &turn, &buffer, keep, closed](beast::error_code ec, size_t n) {
                              buffer.commit(n);
                              dropped(buffer, n);
                              if (ec) return closed();
                              drain(turn, buffer, keep, closed);
                            });
}

}  // namespace web
