// The web layer: its settings (conf/app.conf), static directories, the route
// tree, sessions, and the HTTP/1.1 server that serves them.
#ifndef KORVO_WEB_APP_H_
#define KORVO_WEB_APP_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "web/admin/admin.h"
#include "web/dispatch/app_config.h"
#include "web/route/controller.h"
#include "web/dispatch/metrics.h"
#include "web/session/session.h"

namespace web {

// The environment variable that selects "<mode>.app.conf" and overrides the
// file's RunMode when that file exists.
inline constexpr char kRunModeEnv[] = "KORVO_RUNMODE";

class App {
 public:
  // Web layer initialisation: the defaults, then conf/app.conf (or
  // conf/<mode>.app.conf) under the working folder, else under the folder of
  // argv0. The error names the file and the fault when a file exists but
  // cannot be parsed; then no App is made.
  [[nodiscard]] static base::Result<std::unique_ptr<App>> Init(const char* argv0);

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& Config() const;

  // Whether HTTPAddr:HTTPPort can be bound now (the socket is closed again
  // at once); the error names the address, the reason, and the settings
  // and file that choose the address.
  [[nodiscard]] base::Error ProbeListen() const;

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
