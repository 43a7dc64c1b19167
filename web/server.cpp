#include "web/server.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web/log.h"
#include "web/worker_pool.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kDrainLimit = 1 << 20;
constexpr std::chrono::seconds kDrainTime{2};

struct Shared {
  const DispatchSetup& setup;
  const ServerLimits& limits;
  WorkerPool& pool;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared& shared)
      : stream_(std::move(socket)), shared_(shared) {}

  void Start() {
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->readHeader(); });
  }

 private:
  // Between requests the connection may idle for longer than a request may
  // take to arrive, so wait for its first byte separately.
  void readRequest() {
    if (buffer_.size() > 0) return readHeader();
    stream_.expires_after(shared_.limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.header_limit));
    parser_->body_limit(static_cast<std::uint64_t>(shared_.setup.config.max_memory));
    stream_.expires_after(shared_.limits.request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return fail(ec);
    const auto& req = parser_->get();
    if (!parser_->is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code e, size_t) {
                          if (e) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->onRequest(ec);
                     });
  }

  void onRequest(beast::error_code ec) {
    if (ec) return fail(ec);
    stream_.expires_never();
    auto req = std::make_shared<Request>(parser_->release());
    parser_.reset();
    shared_.pool.Post([self = shared_from_this(), req] {
      auto res = std::make_shared<Response>(Dispatch(self->shared_.setup, *req));
      res->version(req->version());
      res->keep_alive(req->keep_alive());
      asio::post(self->stream_.get_executor(),
                 [self, res] { self->write(res, res->keep_alive()); });
    });
  }

  void fail(beast::error_code ec) {
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return close();
    }
    int status = 400;
    if (ec == http::error::header_limit) status = 431;
    if (ec == http::error::body_limit) status = 413;
    auto res = std::make_shared<Response>(PageResponse(shared_.setup.config, status, 11));
    res->keep_alive(false);
    write(res, false);
  }

  void write(std::shared_ptr<Response> res, bool keep_alive) {
    response_ = std::move(res);
    stream_.expires_after(shared_.limits.write_timeout);
    http::async_write(stream_, *response_,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                        self->response_.reset();
                        if (ec) return self->close();
                        if (!keep_alive) return self->lingerClose();
                        self->readRequest();
                      });
  }

  // Closing with unread request bytes makes the kernel reset the connection,
  // which can destroy the answer before the client reads it: stop sending,
  // read what is left for a moment, then close.
  void lingerClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(65536),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->close();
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
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  Shared& shared_;
  size_t drained_ = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& ioc, tcp::acceptor acceptor, Shared& shared,
           std::atomic<int>& exit_status)
      : ioc_(ioc), acceptor_(std::move(acceptor)), shared_(shared), retry_(ioc),
        exit_status_(exit_status) {}

  void Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                             self->onAccept(ec, std::move(s));
                           });
  }

 private:
  void onAccept(beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      std::make_shared<Connection>(std::move(socket), shared_)->Start();
      return Accept();
    }
    if (AcceptErrorIsTransient(ec)) {
      // Out of file descriptors or a peer gone before accept: wait and go on.
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([self = shared_from_this()](beast::error_code) { self->Accept(); });
      return;
    }
    LogWeb("CRIT", "accepting connections failed: " + ec.message());
    exit_status_ = 1;
    ioc_.stop();
  }

  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  Shared& shared_;
  asio::steady_timer retry_;
  std::atomic<int>& exit_status_;
};

// As many descriptors as the hard limit allows, for many idle clients.
void RaiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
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

  asio::io_context ioc(static_cast<int>(limits.io_threads));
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

  WorkerPool pool(limits.worker_threads);
  Shared shared{setup, limits, pool};
  std::atomic<int> exit_status{0};
  std::make_shared<Listener>(ioc, std::move(acceptor), shared, exit_status)->Accept();
  LogWeb("INFO", "korvo-ws listening on http://" + shown);

  std::vector<std::thread> threads;
  for (size_t i = 1; i < limits.io_threads; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  return exit_status.load();
}

}  // namespace web
