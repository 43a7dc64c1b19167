// A connection's socket and which side may use it now. The I/O thread holds
// it for reading, waiting, its writes and streamed answers; while a request
// is on a worker, the worker holds it and may write a whole answer at once
// (no wake of the I/O thread for a small answer). A use by the side that
// does not hold it ends the process: two users of one socket are a bug that
// must not pass silently.
#ifndef KORVO_WEB_HTTP_SOCKET_TURN_H_
#define KORVO_WEB_HTTP_SOCKET_TURN_H_

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace web {

class SocketTurn {
 public:
  enum class Holder { kIoThread, kWorker };

  explicit SocketTurn(boost::asio::ip::tcp::socket socket) : stream_(std::move(socket)) {}
  SocketTurn(const SocketTurn&) = delete;
  SocketTurn& operator=(const SocketTurn&) = delete;

  // The socket for the I/O thread, which must hold it.
  boost::beast::tcp_stream& Io() {
    check(Holder::kIoThread);
    return stream_;
  }
  // The socket for the worker, which must hold it.
  boost::asio::ip::tcp::socket& Worker() {
    check(Holder::kWorker);
    return stream_.socket();
  }
  // The executor of the connection's I/O thread, for either side.
  boost::beast::tcp_stream::executor_type Executor() { return stream_.get_executor(); }

  // Hands the socket over: the giving side touches it no more until it is
  // handed back.
  void ToWorker() { hand(Holder::kIoThread, Holder::kWorker); }
  void ToIoThread() { hand(Holder::kWorker, Holder::kIoThread); }
  Holder holder() const { return holder_.load(std::memory_order_acquire); }

 private:
  void check(Holder expected) const {
    if (holder() != expected) misuse();
  }
  void hand(Holder from, Holder to) {
    Holder was = from;
    if (!holder_.compare_exchange_strong(was, to, std::memory_order_acq_rel)) misuse();
  }
  [[noreturn]] static void misuse() {
    std::fputs("korvo-ws: a connection's socket used by the side that does not hold it\n", stderr);
    std::abort();
  }

  boost::beast::tcp_stream stream_;
  std::atomic<Holder> holder_{Holder::kIoThread};
};

}  // namespace web

#endif  // KORVO_WEB_HTTP_SOCKET_TURN_H_
