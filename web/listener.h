// Accepting connections, and how serving learns that it is to end.
#ifndef KORVO_WEB_LISTENER_H_
#define KORVO_WEB_LISTENER_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "web/connection.h"

namespace web {

// How Serve's thread learns that serving is to end: a stop signal, or the
// listening socket failing for good.
class StopRequest {
 public:
  void Request(bool graceful);
  // Blocks until Request; true for a graceful stop.
  bool Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool graceful_ = false;
};

// Accepts on the first I/O context and hands connections to the contexts in
// turn: each context has one thread, so a connection's handlers never need a
// strand and the threads never wake one another.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::vector<std::unique_ptr<boost::asio::io_context>>& contexts,
           boost::asio::ip::tcp::acceptor acceptor, ServerShared& shared,
           std::atomic<int>& exit_status, StopRequest& stop)
      : contexts_(contexts),
        acceptor_(std::move(acceptor)),
        shared_(shared),
        retry_(*contexts.front()),
        exit_status_(exit_status),
        stop_(stop) {}

  void Accept();
  // On the first context's thread: no new connections from here on.
  void Close();

 private:
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  std::vector<std::unique_ptr<boost::asio::io_context>>& contexts_;
  boost::asio::ip::tcp::acceptor acceptor_;
  ServerShared& shared_;
  boost::asio::steady_timer retry_;
  std::atomic<int>& exit_status_;
  StopRequest& stop_;
  size_t next_ = 0;
  bool closed_ = false;
};

}  // namespace web

#endif  // KORVO_WEB_LISTENER_H_
