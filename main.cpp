// korvo-ws: start-up. The order matters: the web layer's own settings first,
// then the routes, the service settings, run-mode extras, the environment
// the handlers read, and finally serving.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/settings.h"
#include "controllers/accounts.h"
#include "controllers/common.h"
#include "controllers/read_db.h"
#include "controllers/role_check.h"
#include "korvo/pg.h"
#include "korvo_version.h"
#include "password/password.h"
#include "replicas/standby_list.h"
#include "replicas/standby_set.h"
#include "routers/router.h"
#include "sessions/open_store.h"
#include "sessions/pg_store.h"
#include "sessions/pg_throttle.h"
#include "startup/check.h"
#include "startup/command_line.h"
#include "startup/report.h"
#include "web/app.h"
#include "web/log/log.h"
#include "web/session/memory_throttle.h"

namespace {

// A global because the connect observer below captures nothing. It stays null unless AddFigures
// gets past its port check.
web::Histogram* connect_times = nullptr;

// What the admin listener shows beyond the web layer's own figures.
void AddFigures(web::App& app, const config::ServiceSettings& settings,
                sessions::PgSessionStore* store) {
  if (app.Config().admin_port == 0) return;
  app.Metrics().SetBuildInfo(KORVO_VERSION, KORVO_COMMIT);
  if (store != nullptr && store->CacheHeld() >= 0) {
    app.Metrics().AddGauge("korvo_session_cache_held", "Sessions the postgres store's cache holds.",
                           [store] { return static_cast<double>(store->CacheHeld()); });
    app.Metrics().AddGauge("korvo_session_cache_leased",
                           "1 while the postgres store's cache may answer (its change feed is up).",
                           [store] { return store->CacheLeased() ? 1.0 : 0.0; });
  }
  connect_times = &app.Metrics().db_connect();
  korvo::SetConnectObserver([](double seconds) { connect_times->Observe(seconds); });
  app.Metrics().AddGauge("korvo_hash_gate_running", "Password hashes computing now.",
                         [] { return static_cast<double>(password::HashesRunning()); });
  app.Metrics().AddGauge("korvo_hash_gate_waiting", "Password hashes waiting for a slot.",
                         [] { return static_cast<double>(password::HashesWaiting()); });
  app.Metrics().AddGauge("korvo_hash_gate_started", "Password hashes started since the start.",
                         [] { return static_cast<double>(password::HashesStarted()); });
  app.Metrics().AddGauge("korvo_hash_gate_dropped",
                         "Password hashes dropped unrun since the start, their client gone.",
                         [] { return static_cast<double>(password::HashesDropped()); });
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

// The counter of failed logins: in the session store's database when the
// sessions are shared, so that every process counts the same attempts.
std::unique_ptr<web::LoginThrottle> MakeThrottle(const web::AppConfig& c) {
  web::ThrottleLimits limits;
  limits.per_login = c.login_failures_per_login;
  limits.per_address = c.login_failures_per_address;
  limits.window = std::chrono::milliseconds(c.login_failure_window_ms);
  limits.entries = c.login_throttle_entries;
  if (limits.per_login == 0 && limits.per_address == 0) return nullptr;
  if (c.session_on && c.session_store == "postgres") {
    return std::make_unique<sessions::PgLoginThrottle>(
        c.session_store_params, limits, std::chrono::milliseconds(c.session_store_timeout_ms));
  }
  return std::make_unique<web::MemoryThrottle>(limits);
}

// --help, --version and usage errors answer before anything is read.
int Answer(const startup::Invocation& invocation) {
  if (invocation.mode == startup::Mode::kUsageError) {
    std::fprintf(stderr, "korvo-ws: %s\nUsage: korvo-ws [--check | --version | --help]\n",
                 invocation.problem.c_str());
    return startup::kUsageExit;
  }
  std::string text =
      invocation.mode == startup::Mode::kHelp ? startup::UsageText() : startup::VersionText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The standbys of ReadParams, with their figures; null without them.
base::Result<std::unique_ptr<replicas::StandbySet>> StartStandbys(
    web::App& app, const config::ServiceSettings& settings) {
  const web::AppConfig& c = app.Config();
  if (c.read_params.empty()) return {};
  auto [targets, err] = replicas::SplitStandbys(c.read_params);
  if (err) return {nullptr, err};
  replicas::StandbySetOptions options;
  options.primary_params = sessions::WithConnectTimeout(settings.paramsdb, 2);
  options.standbys = std::move(targets);
  options.max_lag = std::chrono::milliseconds(c.read_max_lag_ms);
  options.log = [](std::string_view level, const std::string& text) { web::LogWeb(level, text); };
  auto standbys = std::make_unique<replicas::StandbySet>(std::move(options));
  controllers::SetReadRouting(standbys.get(), std::chrono::milliseconds(c.read_wait_ms));
  if (c.admin_port != 0) {
    replicas::StandbySet* set = standbys.get();
    for (size_t i = 0; i < set->Size(); ++i) {
      app.Metrics().AddGauge(
          "korvo_standby_serving{standby=\"" + set->Target(i).name + "\"}",
          "1 while the standby takes reads, 0 while they go to paramsdb instead.",
          [set, i] { return set->Serving(i) ? 1.0 : 0.0; });
    }
  }
  app.AddReadyCheck({"standbys", nullptr, [set = standbys.get()] {
                       std::string line;
                       for (size_t i = 0; i < set->Size(); ++i) {
                         line += (i == 0 ? "standby " : ", standby ") + set->Target(i).name +
                                 (set->Serving(i) ? ": serving" : ": not serving");
                       }
                       return line;
                     }});
  return {std::move(standbys), {}};
}

}  // namespace

int main(int argc, char** argv) {
  const startup::Invocation invocation = startup::ParseArguments(argc, argv);
  if (invocation.mode != startup::Mode::kServe && invocation.mode != startup::Mode::kCheck) {
    return Answer(invocation);
  }
  auto [app, err] = web::App::Init(argv[0]);
  if (!app) {
    std::fprintf(stderr, "korvo-ws: %s\n", err.text().c_str());
    return 1;
  }

  app->AddNamespace(routers::BuildNamespace());

  config::ServiceSettings settings = config::LoadServiceSettings(config::DefaultSearchFolders());
  if (invocation.mode == startup::Mode::kCheck) return startup::RunCheck(*app, settings);
  for (const std::string& warning : startup::StartWarnings(app->Config(), settings)) {
    web::LogWeb("WARN", warning);
  }

  if (std::string problem =
          password::SetVerifyLimitsFromText(settings.argon2maxmemory, settings.argon2maxpasses);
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
    sessions::OpenedStore opened =
        sessions::OpenStore(web_config.session_store_params, settings.paramsdb,
                            web_config.session_cache_ms, web_config.session_store_timeout_ms);
    if (!opened.store) {
      std::fprintf(stderr, "korvo-ws: %s\n", opened.refusal.c_str());
      return 1;
    }
    if (!opened.warning.empty()) web::LogWeb("WARN", opened.warning);
    pg_store = opened.store.get();
    app->SetSessionStore(std::move(opened.store));
  }

  AddFigures(*app, settings, pg_store);
  auto [standbys, standby_err] = StartStandbys(*app, settings);
  if (standby_err) {
    std::fprintf(stderr, "korvo-ws: %s\n", standby_err.text().c_str());
    return 1;
  }

  // Written once before serving; handlers only read them.
  setenv("driverdb", settings.driverdb.c_str(), 1);
  setenv("paramsdb", settings.paramsdb.c_str(), 1);
  controllers::SetStatementTimeout(app->Config().statement_timeout_ms);
  std::unique_ptr<web::LoginThrottle> throttle = MakeThrottle(app->Config());
  controllers::SetAccountOptions({app->Config().add_user_open, throttle.get()});

  std::string warning =
      controllers::RoleWarning(controllers::CheckRolePowers(settings.driverdb, settings.paramsdb));
  if (!warning.empty()) web::LogWeb("WARN", warning);

  web::LogWeb("INFO", startup::StartLine(app->Config(), settings));
  return app->Run();
}
