#include "web/http/departure_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web {

namespace asio = boost::asio;

std::shared_ptr<DepartureWatch> DepartureWatch::Make(const asio::any_io_executor& executor,
                                                     int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  boost::system::error_code ec;
  asio::posix::stream_descriptor dup(executor);
  dup.assign(copy, ec);
  if (ec) {
    ::close(copy);
    return nullptr;
  }
  return std::shared_ptr<DepartureWatch>(new DepartureWatch(std::move(dup)));
}

void DepartureWatch::Begin(std::shared_ptr<Departure> departure) {
  ++round_;
  departure_ = std::move(departure);
  wait();
  // The wait sees only what happens from now on (the duplicate's readiness
  // is edge-triggered): an end that came before it is found here.
  if (peerEnded() > 0) departure_->Depart();
}

void DepartureWatch::wait() {
  dup_.async_wait(asio::posix::descriptor_base::wait_read,
                  [self = shared_from_this(), round = round_](boost::system::error_code ec) {
                    if (ec == asio::error::operation_aborted || round != self->round_ ||
                        !self->departure_) {
                      return;
                    }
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

void DepartureWatch::End() {
  if (!departure_) return;
  departure_.reset();
  ++round_;
  boost::system::error_code ignored;
  dup_.cancel(ignored);
}

void DepartureWatch::Close() {
  End();
  boost::system::error_code ignored;
  dup_.close(ignored);
}

}  // namespace web
