#include "web/admin/admin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "web/log/log.h"

namespace web {
namespace {

constexpr size_t kMaxConnections = 8;
constexpr size_t kHeaderLimit = 8192;
constexpr int kIoTimeoutS = 5;

// One check, run on a thread of its own; a caller that arrives while a run
// is going on waits for that run instead of starting another.
class Probe {
 public:
  explicit Probe(ReadyCheck c) : check_(std::move(c)) {}
  // Waits for a run still going on (its check must end by itself).
  ~Probe() {
    if (thread_.joinable()) thread_.join();
  }

  std::string Run(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (!running_) {
      if (thread_.joinable()) thread_.join();
      running_ = true;
      ++started_;
      thread_ = std::thread([this, run = started_] {
        base::Error err = check_.check();
        std::string r = err ? (err.text().empty() ? "failed" : err.text()) : "";
        std::lock_guard l(mu_);
        result_ = std::move(r);
        finished_ = run;
        running_ = false;
        cv_.notify_all();
      });
    }
    const uint64_t mine = started_;
    if (!cv_.wait_until(lock, deadline, [&] { return finished_ >= mine; })) {
      return check_.name + ": no answer in time";
    }
    return result_.empty() ? "" : check_.name + ": " + result_;
  }

 private:
  ReadyCheck check_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  uint64_t started_ = 0;
  uint64_t finished_ = 0;
  std::string result_;
  std::thread thread_;
};

bool WriteAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string Answer(int status, std::string_view type, const std::string& body, bool head) {
  const char* reason = status == 200   ? "OK"
                       : status == 404 ? "Not Found"
                       : status == 405 ? "Method Not Allowed"
                       : status == 400 ? "Bad Request"
                                       : "Service Unavailable";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (!head) out += body;
  return out;
}

}  // namespace

struct AdminServer::Impl {
  Metrics* metrics = nullptr;
  std::chrono::milliseconds ready_within{1000};
  std::list<Probe> probes;
  std::vector<std::function<std::string()>> notes;
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers;

  ~Impl() {
    stopping = true;
    if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
    if (acceptor.joinable()) acceptor.join();
    for (auto& w : workers) w.thread.join();
    for (int fd : {listener, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::string ready() {
    if (metrics->draining.load()) return "stopping";
    const auto deadline = std::chrono::steady_clock::now() + ready_within;
    for (Probe& p : probes) {
      std::string err = p.Run(deadline);
      if (!err.empty()) return err;
    }
    return {};
  }

  void serve(int fd) {
    timeval tv{kIoTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeaderLimit) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    const size_t line_end = head.find("\r\n");
    std::string_view line(head.data(), line_end == std::string::npos ? head.size() : line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || head.find("\r\n\r\n") == std::string::npos) {
      (void)WriteAll(fd, Answer(400, "text/plain; charset=utf-8", "bad request\n", false));
      return;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    const bool head_only = method == "HEAD";
    const char* text = "text/plain; charset=utf-8";
    std::string answer;
    if (target != "/live" && target != "/ready" && target != "/metrics") {
      answer = Answer(404, text, "not found\n", head_only);
    } else if (method != "GET" && !head_only) {
      answer = Answer(405, text, "method not allowed\n", false);
    } else if (target == "/live") {
      answer = Answer(200, text, "ok\n", head_only);
    } else if (target == "/ready") {
      std::string err = ready();
      std::string body = (err.empty() ? "ready" : err) + "\n";
      for (const auto& note : notes) body += note() + "\n";
      answer = Answer(err.empty() ? 200 : 503, text, body, head_only);
    } else {
      answer = Answer(200, "text/plain; version=0.0.4; charset=utf-8", metrics->Render(),
                      head_only);
    }
    (void)WriteAll(fd, answer);
  }

  void loop() {
    while (!stopping) {
      for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
          it->thread.join();
          it = workers.erase(it);
        } else {
          ++it;
        }
      }
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, 1000) <= 0 || stopping) continue;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (workers.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers.push_back({std::thread([this, fd, done] {
                           serve(fd);
                           ::shutdown(fd, SHUT_WR);
                           ::close(fd);
                           *done = true;
                         }),
                         done});
    }
  }
};

AdminServer::AdminServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AdminServer::~AdminServer() = default;
int AdminServer::port() const { return impl_->port; }

std::pair<std::unique_ptr<AdminServer>, std::string> AdminServer::Start(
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
    return {nullptr, "admin listener: cannot resolve " + shown + ": " + ::gai_strerror(rc)};
  }
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  int one = 1;
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
  const int saved = errno;
  ::freeaddrinfo(found);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return {nullptr, "admin listener: cannot listen on " + shown + ": " + std::strerror(saved)};
  }
  impl->listener = fd;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  impl->port = bound.ss_family == AF_INET6
                   ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) {
    return {nullptr, "admin listener: " + std::string(std::strerror(errno))};
  }
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->loop(); });
  LogWeb("INFO", "admin listener on http://" + addr + ":" + std::to_string(impl->port));
  return {std::unique_ptr<AdminServer>(new AdminServer(std::move(impl))), ""};
}

}  // namespace web
