// The web layer: its settings (conf/app.conf), static directories, the route
// tree, sessions, and the HTTP/1.1 server that serves them.
#ifndef KORVO_WEB_APP_H_
#define KORVO_WEB_APP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "web/admin.h"
#include "web/controller.h"
#include "web/metrics.h"
#include "web/session.h"

namespace web {

// The environment variable that selects "<mode>.app.conf" and overrides the
// file's RunMode when that file exists.
inline constexpr char kRunModeEnv[] = "KORVO_RUNMODE";

struct AppConfig {
  std::string run_mode = "prod";
  std::string http_addr;  // empty: every interface
  int http_port = 8080;
  bool session_on = false;
  bool copy_request_body = false;
  int64_t max_memory = 64 << 20;
  // How long a client may take no byte of an answer before it is dropped.
  int64_t send_timeout_ms = 60000;
  bool auto_render = true;
  // StatementTimeout: the longest one database statement may run, in
  // milliseconds; 0 for no limit. The web layer only reads it; start-up
  // hands it to the handlers' database handles.
  int64_t statement_timeout_ms = 0;
  bool directory_index = false;
  // "memory" (this process only) or "postgres" (shared by every process
  // that uses the same database; set up by the service, not the web layer).
  std::string session_store = "memory";
  // libpq connection parameters of the postgres store; empty: the service's.
  std::string session_store_params;
  // How long a stop (SIGTERM, SIGINT) waits for requests in flight.
  int shutdown_timeout_s = 30;
  // The admin listener (/live, /ready, /metrics): off while admin_port is 0.
  std::string admin_addr = "127.0.0.1";
  int admin_port = 0;
  // Where the settings came from; empty when none was found.
  std::string conf_path;
};

class App {
 public:
  // Web layer initialisation: the defaults, then conf/app.conf (or
  // conf/<mode>.app.conf) under the working folder, else under the folder of
  // argv0. The error names the file and the fault when a file exists but
  // cannot be parsed; then no App is made.
  [[nodiscard]] static base::Result<std::unique_ptr<App>> Init(
      const char* argv0);

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& Config() const;

  // Static files, served for GET and HEAD before routing. "/static" to
  // "static" is mapped from the start.
  void SetStaticPath(std::string url_prefix, std::string folder);
  void SetDirectoryIndex(bool on);

  void AddNamespace(Namespace ns);

  // The session store to use when sessions are on; without one, Run makes
  // the memory store.
  void SetSessionStore(std::unique_ptr<SessionStore> store);

  // The figures /metrics shows (counted only while the admin listener is
  // on), for other modules to add their gauges and histograms to.
  web::Metrics& Metrics();
  // A check /ready runs besides the session store's.
  void AddReadyCheck(ReadyCheck check);

  // Serves until listening fails. Logs one line naming the address when it
  // starts listening. Returns the process exit status: 1 when the address
  // could not be bound or listened on (logged at critical level).
  [[nodiscard]] int Run();

 private:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

#endif  // KORVO_WEB_APP_H_
