#include "startup/check.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/params_text.h"
#include "controllers/role_check.h"
#include "korvo/pg.h"
#include "sessions/open_store.h"
#include "sessions/pg_store.h"
#include "startup/command_line.h"
#include "startup/report.h"

namespace startup {

namespace {

void Line(const std::string& name, const std::string& value) {
  std::printf("%-16s %s\n", (name + ":").c_str(), value.c_str());
}

// One check: "ok", "warn" (the service serves, but not as meant) or
// "FAIL" (it could not serve).
struct Finding {
  enum Kind { kOk, kWarn, kFail, kSkipped } kind = kOk;
  std::string text;
};
struct Check {
  const char* name;
  std::function<Finding()> run;
};

// A fresh connection and BEGIN READ ONLY, as /ready tries it.
Finding TryDatabase(const std::string& driver, const std::string& params) {
  if (driver != "postgres") return {Finding::kFail, "unknown driver \"" + driver + "\""};
  korvo::Db db = korvo::Open(driver, sessions::WithConnectTimeout(params, 5));
  base::Error err = db.Begin(/*readOnly=*/true).error;
  if (err) return {Finding::kFail, err.text()};
  return {Finding::kOk, "connected: " + DatabaseTarget(params)};
}

// The session store's role against the handlers' one, as start-up refuses
// it (this makes the store's tables when they are missing, as start-up does).
Finding CheckStoreRoles(const web::AppConfig& web, const config::ServiceSettings& s) {
  sessions::OpenedStore opened = sessions::OpenStore(web.session_store_params, s.paramsdb,
                                                     /*cache_ms=*/0, web.session_store_timeout_ms);
  if (!opened.refusal.empty()) return {Finding::kFail, opened.refusal};
  if (!opened.warning.empty()) return {Finding::kWarn, opened.warning};
  return {Finding::kOk, "paramsdb's role cannot reach the sessions"};
}

std::vector<Check> Checks(const web::App& app, const config::ServiceSettings& s) {
  const web::AppConfig& web = app.Config();
  std::vector<Check> checks = {
      {"bind",
       [&app] {
         base::Error err = app.ProbeListen();
         if (err) return Finding{Finding::kFail, err.text()};
         return Finding{Finding::kOk, ListenAddress(app.Config()) + " is free"};
       }},
      {"database", [&s] { return TryDatabase(s.driverdb, s.paramsdb); }},
      {"database role",
       [&s] {
         controllers::RolePowers powers = controllers::CheckRolePowers(s.driverdb, s.paramsdb);
         std::string warning = controllers::RoleWarning(powers);
         if (!warning.empty()) return Finding{Finding::kWarn, warning};
         if (powers.role.empty()) return Finding{Finding::kSkipped, "not checked: no connection"};
         return Finding{Finding::kOk,
                        "\"" + powers.role + "\" holds none of the powers start-up warns of"};
       }},
  };
  if (web.session_on && web.session_store == "postgres") {
    std::string params = web.session_store_params;
    checks.push_back({"session store", [params] {
                        if (params.empty())
                          return Finding{Finding::kFail, "SessionStoreParams is empty"};
                        return TryDatabase("postgres", params);
                      }});
    checks.push_back({"store's role", [&web, &s] { return CheckStoreRoles(web, s); }});
  }
  return checks;
}

void PrintSettings(const web::App& app, const config::ServiceSettings& s) {
  const web::AppConfig& web = app.Config();
  Line("web settings",
       web.conf_path.empty() ? "no conf/app.conf found: the defaults" : web.conf_path);
  Line("run mode", web.run_mode);
  Line("listen", ListenAddress(web) + " (HTTPAddr, HTTPPort)");
  Line("admin", web.admin_port == 0 ? "off (AdminPort = 0)"
                                    : web.admin_addr + ":" + std::to_string(web.admin_port));
  std::string store = !web.session_on ? "off (SessionOn = false)" : web.session_store;
  if (web.session_on && web.session_store == "postgres") {
    store += web.session_store_params.empty()
                 ? " (SessionStoreParams missing)"
                 : " (SessionStoreParams " + config::MaskPassword(web.session_store_params) + ")";
  }
  Line("session store", store);
  if (s.from_file) {
    Line("settings file", s.path);
  } else {
    Line("settings file", s.problem.empty() ? "none found: the defaults" : "skipped: the defaults");
  }
  if (!s.problem.empty()) Line("  skipped", s.problem);
  for (const auto& passed : s.passed) Line("  passed over", passed.path + " (" + passed.why + ")");
  Line("driverdb", s.driverdb);
  Line("paramsdb", config::MaskPassword(s.paramsdb));
  Line("connects to", DatabaseTarget(s.paramsdb));
  if (!s.argon2maxmemory.empty()) Line("argon2maxmemory", s.argon2maxmemory);
  if (!s.argon2maxpasses.empty()) Line("argon2maxpasses", s.argon2maxpasses);
}

}  // namespace

int RunCheck(const web::App& app, const config::ServiceSettings& settings) {
  std::string version = VersionText();
  std::printf("%s", version.c_str());
  PrintSettings(app, settings);
  for (const std::string& w : StartWarnings(app.Config(), settings)) Line("warning", w);
  int failed = 0;
  for (const Check& check : Checks(app, settings)) {
    Finding f = check.run();
    const char* kinds[] = {"ok", "warn", "FAIL", "-"};
    const char* kind = kinds[f.kind];
    std::printf("%-16s %-4s %s\n", (std::string(check.name) + ":").c_str(), kind, f.text.c_str());
    if (f.kind == Finding::kFail) ++failed;
  }
  if (failed == 0) {
    std::printf("korvo-ws could serve with these settings.\n");
  } else {
    std::printf("korvo-ws could not serve: %d check%s failed.\n", failed, failed == 1 ? "" : "s");
  }
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

}  // namespace startup
