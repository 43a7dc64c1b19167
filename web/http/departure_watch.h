// Watches a connection's read side while its request is handled elsewhere:
// the end of the client's side (shutdown of its sending side included) or a
// reset tells that the client has gone; a byte of a next request ends the
// watch. It waits on a duplicate of the socket's descriptor, so that the
// socket itself stays free for whoever holds it (SocketTurn). The duplicate
// is made once per connection and serves each of its requests in turn.
#ifndef KORVO_WEB_HTTP_DEPARTURE_WATCH_H_
#define KORVO_WEB_HTTP_DEPARTURE_WATCH_H_

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "web/http/departure.h"

namespace web {

class DepartureWatch : public std::enable_shared_from_this<DepartureWatch> {
 public:
  // On the connection's I/O thread, as all of this class: a watch of fd
  // for the connection's requests. Null when the descriptor cannot be
  // duplicated (no descriptor left): then departures are not noticed until
  // a later request makes one.
  static std::shared_ptr<DepartureWatch> Make(const boost::asio::any_io_executor& executor,
                                              int fd);
  // Watches for one request until End, telling departure when the client
  // has gone (at once when it went before this).
  void Begin(std::shared_ptr<Departure> departure);
  // The request is answered: what comes from now on is not watched.
  void End();
  // Ends the watch and closes the duplicate; before the socket is closed,
  // as the duplicate would keep the connection open.
  void Close();

 private:
  explicit DepartureWatch(boost::asio::posix::stream_descriptor dup) : dup_(std::move(dup)) {}
  void wait();
  // 1 when the client's side has ended or failed, -1 when a byte of a next
  // request waits, 0 when nothing has come.
  int peerEnded();

  boost::asio::posix::stream_descriptor dup_;
  std::shared_ptr<Departure> departure_;  // of the request watched; null between requests
  // Counts the requests watched, so that a wait of an earlier one that
  // completes late tells nothing to a later one.
  uint64_t round_ = 0;
};

}  // namespace web

#endif  // KORVO_WEB_HTTP_DEPARTURE_WATCH_H_
