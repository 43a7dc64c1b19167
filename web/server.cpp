#include "web/server.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web/http/body_budget.h"
#include "web/http/departure.h"
#include "web/http/drain.h"
#include "web/http/file_answer.h"
#include "web/log/log.h"
#include "web/http/request_error.h"
#include "web/http/request_parser.h"
#include "web/http/worker_pool.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Before closing, what the client still sends is read and dropped up to a
// bound and for a time: a little after a whole request, more after a refused
// upload, whose client may be writing a large body before it reads.
constexpr uint64_t kDrainLimit = 1u << 20;
constexpr std::chrono::seconds kDrainTime{2};
constexpr uint64_t kRefusedDrainLimit = 256u << 20;
constexpr std::chrono::seconds kRefusedDrainTime{5};

struct Shared {
  const DispatchSetup& setup;
  const ServerLimits& limits;
  BodyBudget& bodies;
  Drain& drain;
  WorkerPool* pool = nullptr;
  // For handlers resumed from other threads, which may come after the pool.
  std::weak_ptr<WorkerPool> pool_ref;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared& shared)
      : stream_(std::move(socket)),
        buffer_(shared.limits.header_limit + kReadSlack),
        shared_(shared) {}

  ~Connection() { shared_.drain.Remove(drain_id_); }

  void Start() {
    // A stop closes the connection while it waits for a request; one being
    // read or answered is finished first (and answered with "close").
    drain_id_ = shared_.drain.Add([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        asio::post(self->stream_.get_executor(), [self] {
          if (self->idle_) self->close();
        });
      }
    });
    // Small answers on keep-alive connections must not wait for the
    // client's delayed ACK; non-blocking so that a worker can try the write.
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    stream_.socket().non_blocking(true, ignored);
    auto peer = stream_.socket().remote_endpoint(ignored);
    if (!ignored) client_ = peer.address().to_string();
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->readRequest(); });
  }

 private:
  // Between requests the connection may idle for longer than a request may
  // take to arrive, so wait for its first byte separately.
  void readRequest() {
    if (buffer_.size() > 0) return startRequest();
    if (shared_.drain.stopping()) return close();
    idle_ = true;
    stream_.expires_after(shared_.limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(readSize()),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->idle_ = false;
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->startRequest();
                            });
  }

  void startRequest() {
    deadline_ = std::chrono::steady_clock::now() + shared_.limits.request_timeout;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.header_limit));
    parser_->body_limit(static_cast<std::uint64_t>(shared_.setup.config.max_memory));
    parser_->eager(true);
    lease_ = BodyLease(shared_.bodies, client_);
    parser_->get().body().lease = &lease_;
    continue_sent_ = false;
    parseBuffered();
  }

  // Every byte goes through FeedParser, never through Beast's own read
  // loops: those let parser faults escape as exceptions and grow the buffer
  // without bound.
  void parseBuffered() {
    if (auto ec = FeedParser(*parser_, buffer_)) return fail(ec);
    if (parser_->is_done()) return onRequest();
    if (Stalled(*parser_, buffer_)) return fail(http::error::header_limit);
    if (parser_->is_header_done() && !continue_sent_ &&
        beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      continue_sent_ = true;
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_at(deadline_);
      asio::async_write(stream_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code e, size_t) {
                          if (e) return self->close();
                          self->readMore();
                        });
      return;
    }
    readMore();
  }

  void readMore() {
    stream_.expires_at(deadline_);
    stream_.async_read_some(buffer_.prepare(readSize()),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->parseBuffered();
                            });
  }

  size_t readSize() const {
    return std::min<size_t>(kReadSlack, buffer_.max_size() - buffer_.size());
  }

  // Answers that need no worker (static files, the filters' answers, 404,
  // 405, malformed targets) are written from this thread: a pool busy with a
  // slow database does not delay them. From posting until the worker posts
  // back, the worker alone touches the connection: no operation is pending
  // on it.
  void onRequest() {
    stream_.expires_never();
    request_ = TakeRequest(*parser_);
    parser_.reset();
    AnswerBeforeWorker triage = RunUntilWorker(shared_.setup, request_);
    if (triage.file) return sendFile(std::move(triage.file));
    if (triage.answer) {
      response_ = std::move(*triage.answer);
      settle();
      serializer_.emplace(response_);
      return writeRest();
    }
    departure_ = std::make_shared<Departure>();
    watchDeparture(departure_);
    shared_.pool->Post([self = shared_from_this(), rest = std::move(triage.for_worker)]() mutable {
      self->answer(std::move(rest));
    });
  }

  // While the request is handled, the end of the client's side of the
  // connection (or a reset) tells that it has gone; a byte of a next request
  // ends the watch.
  void watchDeparture(std::shared_ptr<Departure> departure) {
    stream_.socket().async_wait(
        tcp::socket::wait_read,
        [self = shared_from_this(), departure](beast::error_code ec) {
          if (ec == asio::error::operation_aborted || self->departure_ != departure) return;
          int state = ec ? 1 : self->peerEnded();
          if (state > 0) departure->Depart();
          if (state == 0) self->watchDeparture(departure);
        });
    // The wait sees only what happens from now on: an end that came before
    // it is found here.
    if (peerEnded() > 0) departure->Depart();
  }

  // 1 when the client's side has ended or failed, -1 when a byte of a next
  // request waits, 0 when nothing has come.
  int peerEnded() {
    char byte;
    ssize_t n = ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return -1;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return 1;
  }

  // Version and keep-alive of the answer from the request, which is then
  // dropped with its share of the body budget.
  void settle() {
    response_.version(request_.version());
    response_.keep_alive(request_.keep_alive() && !shared_.drain.stopping());
    keep_alive_ = response_.keep_alive();
    request_ = {};
    lease_.Release();
  }

  void sendFile(std::shared_ptr<FileAnswer> file) {
    file->head().keep_alive(request_.keep_alive() && !shared_.drain.stopping());
    keep_alive_ = file->head().keep_alive();
    request_ = {};
    lease_.Release();
    FileAnswer::Send(stream_, std::move(file), shared_.limits.write_timeout,
                     [self = shared_from_this()](beast::error_code ec) { self->written(ec); });
  }

  // On a worker: the answer, written at once when the socket takes it all,
  // so that the client need not wait for the I/O thread to wake.
  void answer(std::shared_ptr<RequestState> prepared) {
    AfterAnswerList after;
    StreamLimits limits = shared_.limits.stream;
    limits.send_timeout = std::chrono::milliseconds(shared_.setup.config.send_timeout_ms);
    auto streamed = std::make_shared<StreamedAnswer>(stream_, shared_from_this(), limits,
                                                     request_.version(),
                                                     request_.keep_alive() && !shared_.drain.stopping(),
                                                     departure_);
    ConnectionHooks channel;
    channel.stream = streamed;
    channel.departure = departure_;
    // A handler waiting for the hash gate holds no worker: its rest is
    // posted when the gate is done, and answers from there. A pool that has
    // gone (the process ends) drops it.
    channel.post = [pool = std::weak_ptr<WorkerPool>(shared_.pool_ref)](
                       std::function<void()> job) {
      if (auto p = pool.lock()) p->Post(std::move(job));
    };
    channel.done = [self = shared_from_this(), streamed](Response res, AfterAnswerList later) {
      self->deliver(streamed, std::move(res), std::move(later));
    };
    std::optional<Response> res =
        RunOnWorker(std::move(prepared), &after, &channel);
    if (res) deliver(streamed, std::move(*res), std::move(after));
  }

  // On a worker, once the handler is done: at once, or after it resumed.
  void deliver(const std::shared_ptr<StreamedAnswer>& streamed, Response res,
               AfterAnswerList after) {
    response_ = std::move(res);
    if (streamed->Started()) {
      request_ = {};
      lease_.Release();
      streamed->End([self = shared_from_this()](beast::error_code ec, bool keep_alive) {
        self->keep_alive_ = keep_alive;
        self->written(ec);
      });
      RunAfterAnswer(after);
      return;
    }
    settle();
    serializer_.emplace(response_);
    beast::error_code ec;
    while (!serializer_->is_done() && !ec) http::write_some(stream_.socket(), *serializer_, ec);
    // The answer is with the kernel (or, for a large one, on its way): the
    // handlers' clean-up, such as closing their database handle, no longer
    // delays the client.
    RunAfterAnswer(after);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      return asio::post(stream_.get_executor(),
                        [self = shared_from_this()] { self->writeRest(); });
    }
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), ec] { self->written(ec); });
  }

  void fail(beast::error_code ec) {
    int status = RequestErrorStatus(ec);
    if (status == 0) {
      if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
          ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return close();
      }
      status = 400;
      if (ec == http::error::header_limit) status = 431;
      if (ec == http::error::body_limit) status = 413;
    }
    // What the client still sends of a refused upload is read and dropped
    // before closing (lingerClose), so that a client that writes its whole
    // body before reading sees this answer rather than a reset.
    if (status == 413 || status == 503) {
      drain_left_ = kRefusedDrainLimit;
      drain_time_ = kRefusedDrainTime;
      drain_chunked_ = parser_ && parser_->is_header_done() && parser_->chunked();
      if (parser_ && parser_->is_header_done() && !parser_->chunked()) {
        if (auto rest = parser_->content_length_remaining()) {
          drain_left_ = std::min<uint64_t>(*rest, kRefusedDrainLimit);
        }
      }
    }
    parser_.reset();
    lease_.Release();
    response_ = PageResponse(shared_.setup.config, status, 11);
    response_.keep_alive(false);
    keep_alive_ = false;
    serializer_.emplace(response_);
    writeRest();
  }

  void writeRest() {
    stream_.expires_after(shared_.limits.write_timeout);
    http::async_write(stream_, *serializer_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->stream_.expires_never();
                        self->written(ec);
                      });
  }

  void written(beast::error_code ec) {
    if (departure_) {
      departure_.reset();
      beast::error_code ignored;
      stream_.socket().cancel(ignored);
    }
    serializer_.reset();
    response_ = {};
    if (ec) return close();
    if (!keep_alive_) return lingerClose();
    readRequest();
  }

  // Closing with unread request bytes makes the kernel reset the connection,
  // which can destroy the answer before the client reads it: stop sending,
  // read and drop what is left (up to kDrainLimit bytes, for kDrainTime),
  // then close.
  void lingerClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(drain_time_);
    dropped(buffer_.size());
    drain();
  }

  // Drops the n bytes at the end of the buffer. Once a declared rest is in,
  // or what ends a chunked body (the last chunk with no trailers), nothing
  // more comes and the connection closes at once.
  void dropped(size_t n) {
    drain_left_ -= std::min<uint64_t>(n, drain_left_);
    if (drain_chunked_) {
      const char* p = static_cast<const char*>(buffer_.data().data());
      drain_tail_.append(p + buffer_.size() - std::min(n, buffer_.size()), std::min(n, buffer_.size()));
      if (drain_tail_.find("\r\n0\r\n\r\n") != std::string::npos) drain_left_ = 0;
      if (drain_tail_.size() > 6) drain_tail_.erase(0, drain_tail_.size() - 6);
    }
    buffer_.clear();
  }

  void drain() {
    if (drain_left_ == 0) return close();
    stream_.async_read_some(buffer_.prepare(std::min<uint64_t>(readSize(), drain_left_)),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->buffer_.commit(n);
                              self->dropped(n);
                              if (ec) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Request request_;
  Response response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  bool keep_alive_ = true;
  std::chrono::steady_clock::time_point deadline_;  // of the request being read
  BodyLease lease_;          // the body budget the request being read holds
  bool continue_sent_ = false;
  std::string client_;       // the peer's address, for its share of the budget
  Shared& shared_;
  uint64_t drain_left_ = kDrainLimit;  // request bytes still to drop before closing
  std::chrono::seconds drain_time_ = kDrainTime;
  bool drain_chunked_ = false;  // the rest is a chunked body
  std::string drain_tail_;      // the last bytes dropped of it
  std::shared_ptr<Departure> departure_;  // of the request being answered
  Drain::Id drain_id_ = 0;
  bool idle_ = false;  // waiting for a request's first byte; I/O thread only
};

// How Serve's thread learns that serving is to end: a stop signal, or the
// listening socket failing for good.
class StopRequest {
 public:
  void Request(bool graceful) {
    {
      std::lock_guard lock(mu_);
      if (requested_) return;
      requested_ = true;
      graceful_ = graceful;
    }
    cv_.notify_all();
  }
  // Blocks until Request; true for a graceful stop.
  bool Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return requested_; });
    return graceful_;
  }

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
  Listener(std::vector<std::unique_ptr<asio::io_context>>& contexts, tcp::acceptor acceptor,
           Shared& shared, std::atomic<int>& exit_status, StopRequest& stop)
      : contexts_(contexts), acceptor_(std::move(acceptor)), shared_(shared),
        retry_(*contexts.front()), exit_status_(exit_status), stop_(stop) {}

  // On the first context's thread: no new connections from here on.
  void Close() {
    closed_ = true;
    beast::error_code ignored;
    retry_.cancel();
    acceptor_.close(ignored);
  }

  void Accept() {
    asio::io_context& target = *contexts_[next_];
    next_ = (next_ + 1) % contexts_.size();
    acceptor_.async_accept(target,
                           [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                             self->onAccept(ec, std::move(s));
                           });
  }

 private:
  void onAccept(beast::error_code ec, tcp::socket socket) {
    if (closed_) return;
    if (!ec) {
      std::make_shared<Connection>(std::move(socket), shared_)->Start();
      return Accept();
    }
    if (AcceptErrorIsTransient(ec)) {
      // Out of file descriptors or a peer gone before accept: wait and go on.
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([self = shared_from_this()](beast::error_code) {
        if (!self->closed_) self->Accept();
      });
      return;
    }
    LogWeb("CRIT", "accepting connections failed: " + ec.message());
    exit_status_ = 1;
    stop_.Request(false);
  }

  std::vector<std::unique_ptr<asio::io_context>>& contexts_;
  tcp::acceptor acceptor_;
  Shared& shared_;
  asio::steady_timer retry_;
  std::atomic<int>& exit_status_;
  StopRequest& stop_;
  size_t next_ = 0;
  bool closed_ = false;
};

// As many descriptors as the hard limit allows, for many idle clients.
void RaiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// No exception may end serving: one that escapes a completion handler
// drops that handler's connection and the context runs on.
void RunGuarded(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      LogWeb("ERROR", std::string("connection dropped after a fault: ") + e.what());
    }
  }
}

}  // namespace

bool AcceptErrorIsTransient(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
    case ECONNABORTED: case ECONNRESET: case EINTR: case EAGAIN:
    // Linux hands a new connection's pending network error to accept(2);
    // it concerns that connection, not the listening socket.
    case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
    case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case ETIMEDOUT: case EPERM:
      return true;
    default:
      return false;
  }
}

int Serve(const DispatchSetup& setup, const ServerLimits& limits) {
  ::signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();
  const AppConfig& config = setup.config;
  std::string shown = (config.http_addr.empty() ? "0.0.0.0" : config.http_addr) + ":" +
                      std::to_string(config.http_port);

  // Declaration order is destruction order, reversed: the worker pool goes
  // first (it finishes the queued jobs, which post into the contexts and use
  // the budget), then the contexts (destroying their handlers ends the
  // connections, whose body leases return to the budget), then the budget
  // and the state they all share.
  //
  // MaxMemory bounds one body; together they may hold a few times that.
  const uint64_t max_body = static_cast<uint64_t>(std::max<int64_t>(setup.config.max_memory, 0));
  BodyBudget bodies(limits.body_budget != 0 ? limits.body_budget
                                            : std::max<uint64_t>(4 * max_body, 256u << 20));
  Drain drain;
  Shared shared{setup, limits, bodies, drain, nullptr, {}};
  std::atomic<int> exit_status{0};
  StopRequest stop;

  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (size_t i = 0; i < std::max<size_t>(limits.io_threads, 1); ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  asio::io_context& ioc = *contexts.front();
  beast::error_code ec;
  tcp::endpoint endpoint;
  if (config.http_addr.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(config.http_port));
  } else {
    auto addr = asio::ip::make_address(config.http_addr, ec);
    if (ec) {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve(config.http_addr, std::to_string(config.http_port), ec);
      if (!ec && !results.empty()) endpoint = results.begin()->endpoint();
    } else {
      endpoint = tcp::endpoint(addr, static_cast<unsigned short>(config.http_port));
    }
  }
  tcp::acceptor acceptor(ioc);
  const char* step = "resolve";
  if (!ec) {
    step = "open";
    acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) {
    step = "set SO_REUSEADDR on";
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    step = "bind";
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    step = "listen on";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    LogWeb("CRIT", std::string("cannot ") + step + " " + shown + ": " + ec.message());
    return 1;
  }

  auto pool = std::make_shared<WorkerPool>(limits.worker_threads);
  shared.pool = pool.get();
  shared.pool_ref = pool;
  std::vector<int> gauges;
  if (Metrics* m = setup.metrics) {
    gauges.push_back(m->AddGauge("korvo_body_budget_bytes_in_use",
                                 "Request-body bytes held now over all connections.",
                                 [&bodies] { return static_cast<double>(bodies.in_use()); }));
    gauges.push_back(m->AddGauge("korvo_body_budget_bytes_limit",
                                 "The most request-body bytes held at once.",
                                 [&bodies] { return static_cast<double>(bodies.limit()); }));
    gauges.push_back(m->AddGauge("korvo_http_connections_open", "Open client connections.",
                                 [&drain] { return static_cast<double>(drain.Open()); }));
  }
  auto listener =
      std::make_shared<Listener>(contexts, std::move(acceptor), shared, exit_status, stop);
  listener->Accept();

  // The first SIGTERM or SIGINT stops gracefully; a second one while that
  // runs ends the process at once.
  asio::signal_set signals(ioc, SIGTERM, SIGINT);
  std::function<void(beast::error_code, int)> on_signal = [&](beast::error_code ec, int) {
    if (ec) return;
    if (drain.stopping()) {
      LogWeb("INFO", "second stop signal: ending at once");
      std::_Exit(1);
    }
    stop.Request(true);
    signals.async_wait(on_signal);
  };
  signals.async_wait(on_signal);
  LogWeb("INFO", "korvo-ws listening on http://" + shown);

  // Contexts without connections yet must not return from run().
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& c : contexts) guards.push_back(asio::make_work_guard(*c));
  std::vector<std::thread> threads;
  for (auto& c : contexts) threads.emplace_back([&c = *c] { RunGuarded(c); });

  bool drained = true;
  if (stop.Wait()) {
    const auto timeout = std::chrono::seconds(std::max(config.shutdown_timeout_s, 0));
    LogWeb("INFO", "stopping: no new connections; finishing the requests in flight");
    if (setup.metrics != nullptr) setup.metrics->draining = true;
    asio::post(ioc, [&listener] { listener->Close(); });
    drain.Begin();
    drained = drain.WaitUntilEmpty(std::chrono::steady_clock::now() + timeout);
    if (drained) {
      LogWeb("INFO", "stopped");
    } else {
      LogWeb("ERROR", "stop timed out after " + std::to_string(timeout.count()) + " s with " +
                          std::to_string(drain.Open()) + " connections open");
    }
  }
  for (auto& c : contexts) c->stop();
  for (auto& t : threads) t.join();
  for (int id : gauges) setup.metrics->RemoveGauge(id);
  // Handlers still running past the timeout would hold the worker pool's
  // threads forever: end without waiting for them.
  if (!drained) std::_Exit(1);
  return exit_status.load();
}

}  // namespace web
