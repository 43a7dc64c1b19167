#include "web/app.h"

#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "web/dispatch/app_config.h"
#include "web/dispatch/dispatcher.h"
#include "web/log/log.h"
#include "web/server.h"
#include "web/session/memory_store.h"

namespace web {

struct App::Impl {
  // First, so that it outlives the store: a store's connects are counted.
  web::Metrics metrics;
  DispatchSetup setup;
  std::unique_ptr<SessionStore> sessions;
  std::unique_ptr<AccessLog> access_log;
  std::vector<ReadyCheck> checks;
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

base::Result<std::unique_ptr<App>> App::Init(const char* argv0) {
  std::optional<std::string> mode;
  if (const char* v = std::getenv(kRunModeEnv)) mode = v;
  AppConfigResult loaded = LoadAppConfig(AppConfigFolders(argv0), mode);
  if (loaded.error) return {nullptr, loaded.error};
  auto impl = std::make_unique<Impl>();
  impl->setup.config = std::move(loaded.value);
  // The flag is kept twice: the dispatcher reads the setup's copy, Config() shows the other.
  impl->setup.directory_index = impl->setup.config.directory_index;
  impl->setup.statics.push_back({{"static"}, "static"});
  return {std::unique_ptr<App>(new App(std::move(impl))), base::Error()};
}

const AppConfig& App::Config() const { return impl_->setup.config; }

base::Error App::ProbeListen() const {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  const AppConfig& c = impl_->setup.config;
  std::string shown =
      (c.http_addr.empty() ? "0.0.0.0" : c.http_addr) + ":" + std::to_string(c.http_port);
  asio::io_context ioc;
  boost::system::error_code ec;
  tcp::endpoint endpoint(tcp::v4(), static_cast<unsigned short>(c.http_port));
  const char* step = "resolve";
  if (!c.http_addr.empty()) {
    tcp::resolver resolver(ioc);
    auto found = resolver.resolve(c.http_addr, std::to_string(c.http_port), ec);
    if (!ec && !found.empty()) endpoint = found.begin()->endpoint();
  }
  tcp::acceptor acceptor(ioc);
  if (!ec) {
    step = "open";
    acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) {
    step = "bind";
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) return base::Error();
  std::string from = c.conf_path.empty()
                         ? "their defaults (no conf/app.conf was found); set them in conf/app.conf"
                         : c.conf_path + "; change them there";
  return base::Error(std::string("cannot ") + step + " " + shown + ": " + ec.message() +
                     " (the address is HTTPAddr and HTTPPort of " + from + ")");
}

void App::SetStaticPath(std::string url_prefix, std::string folder) {
  Segments prefix = SplitPattern(url_prefix);
  // Prefixes are compared as split segments, and a prefix already mapped, such as the initial
  // static one, gets its folder replaced instead of a second entry.
  for (auto& m : impl_->setup.statics) {
    if (m.prefix == prefix) {
      m.folder = std::move(folder);
      return;
    }
  }
  impl_->setup.statics.push_back({std::move(prefix), std::move(folder)});
}

void App::SetDirectoryIndex(bool on) {
  impl_->setup.directory_index = on;
  impl_->setup.config.directory_index = on;
}

void App::AddNamespace(Namespace ns) { impl_->setup.router.Add(ns); }

void App::SetSessionStore(std::unique_ptr<SessionStore> store) {
  impl_->sessions = std::move(store);
}

Metrics& App::Metrics() { return impl_->metrics; }

void App::AddReadyCheck(ReadyCheck check) { impl_->checks.push_back(std::move(check)); }

int App::Run() {
  // Tried before serving, so that the failure names the settings to change.
  if (base::Error bind = ProbeListen()) {
    LogWeb("CRIT", bind.text());
    return 1;
  }
  if (impl_->setup.config.session_on) {
    if (!impl_->sessions) impl_->sessions = std::make_unique<MemorySessionStore>();
    impl_->setup.sessions = impl_->sessions.get();
  }
  const AppConfig& config = impl_->setup.config;
  if (config.access_log) {
    impl_->access_log = std::make_unique<AccessLog>();
    impl_->setup.access_log = impl_->access_log.get();
    impl_->metrics.AddGauge(
        "korvo_access_log_dropped", "Access log lines dropped because standard output fell behind.",
        [log = impl_->access_log.get()] { return static_cast<double>(log->Dropped()); });
  }
  std::unique_ptr<AdminServer> admin;
  int held_gauge = 0;
  if (config.admin_port != 0) {
    std::vector<ReadyCheck> checks = impl_->checks;
    if (SessionStore* store = impl_->setup.sessions) {
      checks.push_back({"session store", [store] { return store->Ping(); }});
      if (store->Held() >= 0) {
        held_gauge =
            impl_->metrics.AddGauge("korvo_sessions_held", "Sessions the memory store holds.",
                                    [store] { return static_cast<double>(store->Held()); });
      }
    }
    auto [started, err] =
        AdminServer::Start(config.admin_addr, config.admin_port, impl_->metrics, std::move(checks));
    if (err) {
      LogWeb("CRIT", err.text());
      return 1;
    }
    admin = std::move(started);
    impl_->setup.metrics = &impl_->metrics;
  }
  int status = Serve(impl_->setup);
  admin.reset();
  if (held_gauge != 0) impl_->metrics.RemoveGauge(held_gauge);
  return status;
}

}  // namespace web
