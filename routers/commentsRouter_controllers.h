// The route records of the three controllers, in registration order. Each
// pattern is relative to the controller's namespace (see router.h).
#ifndef KORVO_ROUTERS_COMMENTSROUTER_CONTROLLERS_H_
#define KORVO_ROUTERS_COMMENTSROUTER_CONTROLLERS_H_

#include <vector>

#include "web/route/controller.h"

namespace routers {

std::vector<web::RouteRecord> LoginControllerRoutes();
std::vector<web::RouteRecord> SchemaControllerRoutes();
std::vector<web::RouteRecord> TableControllerRoutes();

}  // namespace routers

#endif  // KORVO_ROUTERS_COMMENTSROUTER_CONTROLLERS_H_
