// korvo-ws: start-up. The order matters: the web layer's own settings first,
// then the routes, the service settings, run-mode extras, the environment
// the handlers read, and finally serving.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/settings.h"
#include "controllers/common.h"
#include "controllers/role_check.h"
#include "korvo/pg.h"
#include "password/hash_gate.h"
#include "password/password.h"
#include "routers/router.h"
#include "sessions/open_store.h"
#include "sessions/pg_store.h"
#include "web/app.h"
#include "web/log/log.h"

namespace {

web::Histogram* connect_times = nullptr;

// What the admin listener shows beyond the web layer's own figures.
void AddFigures(web::App& app, const config::ServiceSettings& settings,
                sessions::PgSessionStore* store) {
  if (app.Config().admin_port == 0) return;
  if (store != nullptr && store->CacheHeld() >= 0) {
    app.Metrics().AddGauge("korvo_session_cache_held",
                           "Sessions the postgres store's cache holds.",
                           [store] { return static_cast<double>(store->CacheHeld()); });
    app.Metrics().AddGauge("korvo_session_cache_leased",
                           "1 while the postgres store's cache may answer (its change feed is up).",
                           [store] { return store->CacheLeased() ? 1.0 : 0.0; });
  }
  connect_times = &app.Metrics().db_connect();
  korvo::SetConnectObserver([](double seconds) { connect_times->Observe(seconds); });
  app.Metrics().AddGauge("korvo_hash_gate_running", "Password hashes computing now.", [] {
    return static_cast<double>(password::internal::GateRunning());
  });
  app.Metrics().AddGauge("korvo_hash_gate_waiting", "Password hashes waiting for a slot.", [] {
    return static_cast<double>(password::internal::GateWaiting());
  });
  app.AddReadyCheck({"database", [driver = settings.driverdb,
                                  params = sessions::WithConnectTimeout(settings.paramsdb, 2)] {
                       if (driver != "postgres") {
                         return base::Error("unknown driver \"" + driver + "\"");
                       }
                       // BEGIN READ ONLY answered (and rolled back): the
                       // database takes connections and statements.
                       korvo::Db db = korvo::Open(driver, params);
                       return db.Begin(/*readOnly=*/true).error;
                     }});
}

}  // namespace

int main(int /*argc*/, char** argv) {
  auto [app, err] = web::App::Init(argv[0]);
  if (!app) {
    std::fprintf(stderr, "korvo-ws: %s\n", err.text().c_str());
    return 1;
  }

  app->AddNamespace(routers::BuildNamespace());

  config::ServiceSettings settings =
      config::LoadServiceSettings(config::DefaultSearchFolders());

  if (std::string problem = password::SetVerifyLimitsFromText(
          settings.argon2maxmemory, settings.argon2maxpasses);
      !problem.empty()) {
    web::LogWeb("ERROR", problem);
  }

  if (app->Config().run_mode == "dev") {
    app->SetDirectoryIndex(true);
    app->SetStaticPath("/swagger", "swagger");
  }

  const web::AppConfig& web_config = app->Config();
  sessions::PgSessionStore* pg_store = nullptr;  // owned by app
  if (web_config.session_on && web_config.session_store == "postgres") {
    sessions::OpenedStore opened = sessions::OpenStore(
        web_config.session_store_params, settings.paramsdb, web_config.session_cache_ms,
        web_config.session_store_timeout_ms);
    if (!opened.store) {
      std::fprintf(stderr, "korvo-ws: %s\n", opened.refusal.c_str());
      return 1;
    }
    if (!opened.warning.empty()) web::LogWeb("WARN", opened.warning);
    pg_store = opened.store.get();
    app->SetSessionStore(std::move(opened.store));
  }

  AddFigures(*app, settings, pg_store);

  // Written once before serving; handlers only read them.
  setenv("driverdb", settings.driverdb.c_str(), 1);
  setenv("paramsdb", settings.paramsdb.c_str(), 1);
  controllers::SetStatementTimeout(app->Config().statement_timeout_ms);

  std::string warning = controllers::RoleWarning(
      controllers::CheckRolePowers(settings.driverdb, settings.paramsdb));
  if (!warning.empty()) web::LogWeb("WARN", warning);

  return app->Run();
}
