#include "tests/support/tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TcpProxy::TcpProxy(int target_port) : target_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 lets the kernel choose; getsockname below reads the choice back for port().
  sockaddr_in a = Loopback(0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 64) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "proxy cannot listen";
    return;
  }
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, since the loop uses the listener and the pipe from its first round.
  thread_ = std::thread([this] { loop(); });
}

TcpProxy::~TcpProxy() {
  // Set before the wake byte, so that the woken loop sees it when it tests its condition.
  stopping_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  // After the join no other thread polls these descriptors, so they can be closed.
  closeAll();
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void TcpProxy::Cut() {
  cut_ = true;
  (void)!::write(wake_[1], "x", 1);
  // Wait until the loop has dropped every pair, so that the caller's next
  // step meets a broken link for certain.
  std::unique_lock lock(mu_);
  dropped_.wait(lock, [this] { return pairs_.empty(); });
}

void TcpProxy::Resume() { cut_ = false; }

void TcpProxy::Pause() {
  paused_ = true;
  (void)!::write(wake_[1], "x", 1);
}

void TcpProxy::Unpause() {
  paused_ = false;
  (void)!::write(wake_[1], "x", 1);
}

void TcpProxy::closeAll() {
  {
    std::lock_guard lock(mu_);
    for (const Pair& p : pairs_) {
      ::close(p.client);
      ::close(p.server);
    }
    pairs_.clear();
  }
  dropped_.notify_all();
}

void TcpProxy::loop() {
  char buf[16384];
  while (!stopping_) {
    if (cut_) closeAll();
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    std::vector<Pair> pairs;
    if (!paused_) {
      std::lock_guard lock(mu_);
      pairs = pairs_;
    }
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[1].revents != 0) (void)!::read(wake_[0], buf, sizeof buf);
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        int s = cut_ ? -1 : ConnectTo(target_);
        if (s < 0) {
          ::close(c);
        } else {
          std::lock_guard lock(mu_);
          pairs_.push_back({c, s});
        }
      }
    }
    std::vector<int> dead;
    for (size_t i = 0; i < pairs.size(); ++i) {
      for (int side = 0; side < 2; ++side) {
        const pollfd& f = fds[2 + 2 * i + side];
        if (f.revents == 0) continue;
        int from = side == 0 ? pairs[i].client : pairs[i].server;
        int to = side == 0 ? pairs[i].server : pairs[i].client;
        ssize_t n = ::read(from, buf, sizeof buf);
        bool ok = n > 0;
        for (ssize_t off = 0; ok && off < n;) {
          ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
          if (w <= 0)
            ok = false;
          else
            off += w;
        }
        if (!ok) dead.push_back(pairs[i].client);
      }
    }
    if (!dead.empty()) {
      std::lock_guard lock(mu_);
      for (auto it = pairs_.begin(); it != pairs_.end();) {
        bool gone = false;
        for (int d : dead) gone = gone || it->client == d;
        if (gone) {
          ::close(it->client);
          ::close(it->server);
          it = pairs_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
}

}  // namespace testsupport
