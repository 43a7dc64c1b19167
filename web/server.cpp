#include "web/server.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "web/connection.h"
#include "web/http/body_budget.h"
#include "web/http/drain.h"
#include "web/http/stream_slots.h"
#include "web/http/worker_pool.h"
#include "web/listener.h"
#include "web/log/log.h"

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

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

std::string ShownAddress(const AppConfig& config) {
  return (config.http_addr.empty() ? "0.0.0.0" : config.http_addr) + ":" +
         std::to_string(config.http_port);
}

tcp::endpoint Endpoint(const AppConfig& config, asio::io_context& ioc,
                       boost::system::error_code& ec) {
  const auto port = static_cast<unsigned short>(config.http_port);
  if (config.http_addr.empty()) return tcp::endpoint(tcp::v4(), port);
  auto addr = asio::ip::make_address(config.http_addr, ec);
  if (!ec) return tcp::endpoint(addr, port);
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(config.http_addr, std::to_string(config.http_port), ec);
  if (!ec && !results.empty()) return results.begin()->endpoint();
  return tcp::endpoint();
}

// The listening socket, or nullopt (logged) when it cannot be made.
std::optional<tcp::acceptor> Listen(const AppConfig& config, asio::io_context& ioc) {
  boost::system::error_code ec;
  tcp::endpoint endpoint = Endpoint(config, ioc, ec);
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
  if (!ec) return acceptor;
  LogWeb("CRIT", std::string("cannot ") + step + " " + ShownAddress(config) + ": " + ec.message());
  return std::nullopt;
}

std::vector<int> AddGauges(Metrics* m, BodyBudget& bodies, Drain& drain, StreamSlots& slots) {
  if (m == nullptr) return {};
  return {
      m->AddGauge("korvo_body_budget_bytes_in_use",
                  "Request-body bytes held now over all connections.",
                  [&bodies] { return static_cast<double>(bodies.in_use()); }),
      m->AddGauge("korvo_body_budget_bytes_limit", "The most request-body bytes held at once.",
                  [&bodies] { return static_cast<double>(bodies.limit()); }),
      m->AddGauge("korvo_http_connections_open", "Open client connections.",
                  [&drain] { return static_cast<double>(drain.Open()); }),
      m->AddGauge("korvo_streams_open", "Streamed answers under way past their first buffer.",
                  [&slots] { return static_cast<double>(slots.InUse()); }),
  };
}

// The first SIGTERM or SIGINT stops gracefully; a second one while that
// runs ends the process at once. The handler counts the signals itself: the
// stop may not have begun draining yet when the second one comes.
void WatchSignals(asio::signal_set& signals, StopRequest& stop, bool& signalled) {
  signals.async_wait([&signals, &stop, &signalled](boost::system::error_code ec, int) {
    if (ec) return;
    if (signalled) {
      LogWeb("INFO", "second stop signal: ending at once");
      std::_Exit(1);
    }
    signalled = true;
    stop.Request(true);
    WatchSignals(signals, stop, signalled);
  });
}

// A graceful stop: no new connections, the requests in flight finished
// within ShutdownTimeout. True when every connection ended in time.
bool StopGracefully(const DispatchSetup& setup, asio::io_context& ioc,
                    const std::shared_ptr<Listener>& listener, Drain& drain) {
  const auto timeout = std::chrono::seconds(std::max(setup.config.shutdown_timeout_s, 0));
  LogWeb("INFO", "stopping: no new connections; finishing the requests in flight");
  if (setup.metrics != nullptr) setup.metrics->draining = true;
  asio::post(ioc, [listener] { listener->Close(); });
  drain.Begin();
  if (drain.WaitUntilEmpty(std::chrono::steady_clock::now() + timeout)) {
    LogWeb("INFO", "stopped");
    return true;
  }
  LogWeb("ERROR", "stop timed out after " + std::to_string(timeout.count()) + " s with " +
                      std::to_string(drain.Open()) + " connections open");
  return false;
}

uint64_t BodyBudgetBytes(const DispatchSetup& setup, const ServerLimits& limits) {
  // MaxMemory bounds one body; together they may hold a few times that.
  const uint64_t max_body = static_cast<uint64_t>(std::max<int64_t>(setup.config.max_memory, 0));
  return limits.body_budget != 0 ? limits.body_budget
                                 : std::max<uint64_t>(4 * max_body, 256u << 20);
}

}  // namespace

bool AcceptErrorIsTransient(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    // Linux hands a new connection's pending network error to accept(2);
    // it concerns that connection, not the listening socket.
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
    case EPERM:
      return true;
    default:
      return false;
  }
}

int Serve(const DispatchSetup& setup, const ServerLimits& limits) {
  ::signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();
  // Declaration order is destruction order, reversed: the worker pool goes
  // first (it finishes the queued jobs, which post into the contexts and use
  // the budget), then the contexts (destroying their handlers ends the
  // connections, whose body leases return to the budget), then the budget
  // and the state they all share.
  BodyBudget bodies(BodyBudgetBytes(setup, limits));
  GiveLargeBuffersBack();
  Drain drain;
  StreamSlots stream_slots(static_cast<size_t>(std::max(setup.config.stream_wait_max, 1)));
  ServerShared shared{setup, limits, bodies, drain, nullptr, {}, &stream_slots};
  std::atomic<int> exit_status{0};
  StopRequest stop;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (size_t i = 0; i < std::max<size_t>(limits.io_threads, 1); ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  asio::io_context& ioc = *contexts.front();
  std::optional<tcp::acceptor> acceptor = Listen(setup.config, ioc);
  if (!acceptor) return 1;
  auto pool = std::make_shared<WorkerPool>(limits.worker_threads);
  shared.pool = pool.get();
  shared.pool_ref = pool;
  std::vector<int> gauges = AddGauges(setup.metrics, bodies, drain, stream_slots);
  auto listener =
      std::make_shared<Listener>(contexts, std::move(*acceptor), shared, exit_status, stop);
  listener->Accept();
  asio::signal_set signals(ioc, SIGTERM, SIGINT);
  bool signalled = false;  // on ioc's thread only
  WatchSignals(signals, stop, signalled);
  LogWeb("INFO", "korvo-ws listening on http://" + ShownAddress(setup.config));

  // Contexts without connections yet must not return from run().
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& c : contexts) guards.push_back(asio::make_work_guard(*c));
  std::vector<std::thread> threads;
  for (auto& c : contexts) threads.emplace_back([&c = *c] { RunGuarded(c); });
  const bool drained = stop.Wait() ? StopGracefully(setup, ioc, listener, drain) : true;
  for (auto& c : contexts) c->stop();
  for (auto& t : threads) t.join();
  for (int id : gauges) setup.metrics->RemoveGauge(id);
  // Handlers still running past the timeout would hold the worker pool's
  // threads forever: end without waiting for them.
  if (!drained) std::_Exit(1);
  return exit_status.load();
}

}  // namespace web
