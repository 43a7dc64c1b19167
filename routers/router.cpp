/*
 * Assembles the "/v1" route tree from the three controllers' lists and defines the two filters
 * attached to the table routes.
 */
#include "routers/router.h"

#include "routers/commentsRouter_controllers.h"

namespace routers {

void FilterUser(web::Context& ctx) {
  // The session is checked first, so "user_id" is looked up only when one exists.
  if (!ctx.HasSession() || !ctx.SessionGet("user_id").has_value()) {
    ctx.Abort(401);
  }
}

void NoStore(web::Context& ctx) { ctx.SetHeader("Cache-Control", "no-store"); }

web::Namespace BuildNamespace() {
  web::Namespace v1("/v1");
  v1.Add(web::Namespace("/t").Before(NoStore).Before(FilterUser).Include(TableControllerRoutes()))
      .Add(web::Namespace("/s").Include(SchemaControllerRoutes()))
      .Add(web::Namespace("/l").Include(LoginControllerRoutes()));
  return v1;
}

}  // namespace routers
