#include "routers/router.h"

#include "routers/commentsRouter_controllers.h"

namespace routers {

void FilterUser(web::Context& ctx) {
  if (!ctx.HasSession() || !ctx.SessionGet("user_id").has_value()) {
    ctx.Abort(401);
  }
}

web::Namespace BuildNamespace() {
  web::Namespace v1("/v1");
  v1.Add(web::Namespace("/t").Before(FilterUser).Include(TableControllerRoutes()))
      .Add(web::Namespace("/s").Include(SchemaControllerRoutes()))
      .Add(web::Namespace("/l").Include(LoginControllerRoutes()));
  return v1;
}

}  // namespace routers
