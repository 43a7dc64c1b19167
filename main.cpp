// korvo-ws: start-up. The order matters: the web layer's own settings first,
// then the routes, the service settings, run-mode extras, the environment
// the handlers read, and finally serving.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "controllers/common.h"
#include "controllers/role_check.h"
#include "password/password.h"
#include "routers/router.h"
#include "web/app.h"
#include "web/log.h"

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

  // Written once before serving; handlers only read them.
  setenv("driverdb", settings.driverdb.c_str(), 1);
  setenv("paramsdb", settings.paramsdb.c_str(), 1);
  controllers::SetStatementTimeout(app->Config().statement_timeout_ms);

  std::string warning = controllers::RoleWarning(
      controllers::CheckRolePowers(settings.driverdb, settings.paramsdb));
  if (!warning.empty()) web::LogWeb("WARN", warning);

  return app->Run();
}
