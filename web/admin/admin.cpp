#include "web/admin/admin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "web/admin/admin_answer.h"
#include "web/log/log.h"

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHeaderLimit = 8192;
constexpr size_t kAnswerThreads = 4;

struct Conn {
  int fd = -1;
  Clock::time_point deadline;
  std::string head;
};

int MillisUntil(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
}

// Writes text to the non-blocking fd until it is all out or by passes.
void WriteBy(int fd, const std::string& text, Clock::time_point by) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    if (Clock::now() >= by) return;
    pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, MillisUntil(by));
  }
}

}  // namespace

struct AdminServer::Impl {
  Metrics* metrics = nullptr;
  std::chrono::milliseconds ready_within{1000};
  std::list<Probe> probes;
  std::vector<std::function<std::string()>> notes;  // lines below /ready's verdict
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread reader;
  std::vector<std::thread> answerers;

  // Read by the reader thread only, oldest first.
  std::list<Conn> reading;
  // Whole requests waiting for an answerer, and those being answered.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Conn> queued;
  size_t answering = 0;

  ~Impl() {
    {
      // Under the lock: an answerer about to wait sees it.
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_all();
    if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
    if (reader.joinable()) reader.join();
    for (auto& t : answerers) t.join();
    for (Conn& c : reading) ::close(c.fd);
    for (Conn& c : queued) ::close(c.fd);
    for (int fd : {listener, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::string ready(Clock::time_point by) {
    if (metrics->draining.load()) return "stopping";
    const auto deadline = std::min(Clock::now() + ready_within, by);
    for (Probe& p : probes) {
      std::string err = p.Run(deadline);
      if (!err.empty()) return err;
    }
    return {};
  }

  void answer(Conn c) {
    std::string text = AdminAnswer(
        c.head, [&] { return ready(c.deadline); }, [&] { return metrics->Render(); },
        [&] {
          std::string lines;
          for (const auto& note : notes) lines += note() + "\n";
          return lines;
        });
    WriteBy(c.fd, text, std::max(c.deadline, Clock::now()) + kWriteTime);
    ::shutdown(c.fd, SHUT_WR);
    ::close(c.fd);
  }

  void answerLoop() {
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return stopping || !queued.empty(); });
      if (stopping) return;
      Conn c = std::move(queued.front());
      queued.pop_front();
      ++answering;
      lock.unlock();
      answer(std::move(c));
      lock.lock();
      --answering;
    }
  }

  size_t held() {
    std::lock_guard lock(mu);
    return reading.size() + queued.size() + answering;
  }

  // A new connection past the bound closes the oldest one still sending its
  // request; when every one held has sent it, the new one waits in the
  // listen queue.
  bool makeRoom() {
    if (held() < kMaxConnections) return true;
    if (reading.empty()) return false;
    ::close(reading.front().fd);
    reading.pop_front();
    return true;
  }

  void acceptAll() {
    while (makeRoom()) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      reading.push_back({fd, Clock::now() + kDeadline, {}});
    }
  }

  // False when the connection is done with: closed, or handed on.
  bool readSome(Conn& c) {
    char buf[1024];
    while (true) {
      ssize_t n = ::recv(c.fd, buf, std::min(sizeof buf, kHeaderLimit - c.head.size()), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      if (n <= 0) {
        ::close(c.fd);
        return false;
      }
      c.head.append(buf, static_cast<size_t>(n));
      if (AdminHeadComplete(c.head) || c.head.size() >= kHeaderLimit) {
        std::lock_guard lock(mu);
        queued.push_back(std::move(c));
        cv.notify_one();
        return false;
      }
    }
  }

  void readLoop() {
    std::vector<pollfd> fds;
    while (!stopping) {
      const auto now = Clock::now();
      Clock::time_point next = now + std::chrono::seconds(1);
      for (auto it = reading.begin(); it != reading.end();) {
        if (it->deadline <= now) {
          ::close(it->fd);
          it = reading.erase(it);
        } else {
          next = std::min(next, it->deadline);
          ++it;
        }
      }
      const bool room = held() < kMaxConnections || !reading.empty();
      fds.assign({{wake[0], POLLIN, 0}, {room ? listener : -1, POLLIN, 0}});
      for (const Conn& c : reading) fds.push_back({c.fd, POLLIN, 0});
      // Without room the listener is not watched: look again shortly.
      const int wait = room ? MillisUntil(next) : std::min(MillisUntil(next), 50);
      if (::poll(fds.data(), fds.size(), wait) < 0 || stopping) continue;
      auto it = reading.begin();
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents != 0 && !readSome(*it)) {
          it = reading.erase(it);
        } else {
          ++it;
        }
      }
      if (fds[1].revents & POLLIN) acceptAll();
    }
  }

  void run() {
    for (size_t i = 0; i < kAnswerThreads; ++i) answerers.emplace_back([this] { answerLoop(); });
    reader = std::thread([this] { readLoop(); });
  }
};

AdminServer::AdminServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AdminServer::~AdminServer() = default;
int AdminServer::port() const { return impl_->port; }

base::Result<std::unique_ptr<AdminServer>> AdminServer::Start(
    const std::string& addr, int port, Metrics& metrics, std::vector<ReadyCheck> checks,
    std::chrono::milliseconds ready_within) {
  auto impl = std::make_unique<Impl>();
  impl->metrics = &metrics;
  impl->ready_within = ready_within;
  for (auto& c : checks) {
    if (c.note) impl->notes.push_back(c.note);
    if (c.check) impl->probes.emplace_back(std::move(c));
  }
  const std::string shown = addr + ":" + std::to_string(port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(addr.empty() ? nullptr : addr.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    return {nullptr,
            base::Error("admin listener: cannot resolve " + shown + ": " + ::gai_strerror(rc))};
  }
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    found->ai_protocol);
  int one = 1;
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
  const int saved = errno;
  ::freeaddrinfo(found);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return {nullptr,
            base::Error("admin listener: cannot listen on " + shown + ": " + std::strerror(saved))};
  }
  impl->listener = fd;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  impl->port = bound.ss_family == AF_INET6
                   ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) {
    return {nullptr, base::Error("admin listener: " + std::string(std::strerror(errno)))};
  }
  impl->run();
  LogWeb("INFO", "admin listener on http://" + addr + ":" + std::to_string(impl->port));
  return {std::unique_ptr<AdminServer>(new AdminServer(std::move(impl))), base::Error()};
}

}  // namespace web
