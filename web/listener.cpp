#include "web/listener.h"

#include "web/log/log.h"

namespace web {

void StopRequest::Request(bool graceful) {
  {
    std::lock_guard lock(mu_);
    if (requested_) return;
    requested_ = true;
    graceful_ = graceful;
  }
  cv_.notify_all();
}

bool StopRequest::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return requested_; });
  return graceful_;
}

void Listener::Close() {
  closed_ = true;
  boost::system::error_code ignored;
  retry_.cancel();
  acceptor_.close(ignored);
}

void Listener::Accept() {
  boost::asio::io_context& target = *contexts_[next_];
  next_ = (next_ + 1) % contexts_.size();
  acceptor_.async_accept(target, [self = shared_from_this()](boost::system::error_code ec,
                                                             boost::asio::ip::tcp::socket s) {
    self->onAccept(ec, std::move(s));
  });
}

void Listener::onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
  if (closed_) return;
  if (!ec) {
    StartConnection(std::move(socket), shared_);
    return Accept();
  }
  if (AcceptErrorIsTransient(ec)) {
    // Out of file descriptors or a peer gone before accept: wait and go on.
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([self = shared_from_this()](boost::system::error_code) {
      if (!self->closed_) self->Accept();
    });
    return;
  }
  LogWeb("CRIT", "accepting connections failed: " + ec.message());
  exit_status_ = 1;
  stop_.Request(false);
}

}  // namespace web
