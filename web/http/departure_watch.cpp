#include "web/http/departure_watch.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web {

namespace asio = boost::asio;

std::shared_ptr<DepartureWatch> DepartureWatch::Start(const asio::any_io_executor& executor, int fd,
                                                      std::shared_ptr<Departure> departure) {
  int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  boost::system::error_code ec;
  asio::posix::stream_descriptor dup(executor);
  dup.assign(copy, ec);
  if (ec) {
    ::close(copy);
    return nullptr;
  }
  std::shared_ptr<DepartureWatch> watch(new DepartureWatch(std::move(dup), std::move(departure)));
  watch->wait();
  // The wait sees only what happens from now on: an end that came before
  // it is found here.
  if (watch->peerEnded() > 0) watch->departure_->Depart();
  return watch;
}

void DepartureWatch::wait() {
  dup_.async_wait(asio::posix::descriptor_base::wait_read,
                  [self = shared_from_this()](boost::system::error_code ec) {
                    if (ec == asio::error::operation_aborted || self->stopped_) return;
                    int state = ec ? 1 : self->peerEnded();
                    if (state > 0) self->departure_->Depart();
                    if (state == 0) self->wait();
                  });
}

int DepartureWatch::peerEnded() {
  char byte;
  ssize_t n = ::recv(dup_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return -1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return 1;
}

void DepartureWatch::Stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  dup_.cancel(ignored);
  dup_.close(ignored);
}

}  // namespace web
