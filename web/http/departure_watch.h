// Watches a connection's read side while its request is handled elsewhere:
// the end of the client's side (shutdown of its sending side included) or a
// reset tells that the client has gone; a byte of a next request ends the
// watch. It waits on a duplicate of the socket's descriptor, so that the
// socket itself stays free for whoever holds it (SocketTurn).
#ifndef KORVO_WEB_HTTP_DEPARTURE_WATCH_H_
#define KORVO_WEB_HTTP_DEPARTURE_WATCH_H_

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "web/http/departure.h"

namespace web {

class DepartureWatch : public std::enable_shared_from_this<DepartureWatch> {
 public:
  // On the connection's I/O thread: watches fd until Stop. Null when the
  // descriptor cannot be duplicated (no descriptor left): then departures
  // are not noticed for this request.
  static std::shared_ptr<DepartureWatch> Start(const boost::asio::any_io_executor& executor, int fd,
                                               std::shared_ptr<Departure> departure);
  // On the same thread, before the socket is closed: the duplicate would
  // keep the connection open.
  void Stop();

 private:
  DepartureWatch(boost::asio::posix::stream_descriptor dup, std::shared_ptr<Departure> d)
      : dup_(std::move(dup)), departure_(std::move(d)) {}
  void wait();
  // 1 when the client's side has ended or failed, -1 when a byte of a next
  // request waits, 0 when nothing has come.
  int peerEnded();

  boost::asio::posix::stream_descriptor dup_;
  std::shared_ptr<Departure> departure_;
  bool stopped_ = false;
};

}  // namespace web

#endif  // KORVO_WEB_HTTP_DEPARTURE_WATCH_H_
