// The namespace "/v1" with "/t" (guarded by FilterUser, answers not cached),
// "/s" and "/l".
#ifndef KORVO_ROUTERS_ROUTER_H_
#define KORVO_ROUTERS_ROUTER_H_

#include "web/route/context.h"
#include "web/route/controller.h"

namespace routers {

// Lets a request through only when its session holds "user_id" (any value,
// the empty text included); otherwise answers 401 with an empty body.
void FilterUser(web::Context& ctx);

// Marks the answer "Cache-Control: no-store": table rows are not for caches.
void NoStore(web::Context& ctx);

web::Namespace BuildNamespace();

}  // namespace routers

#endif  // KORVO_ROUTERS_ROUTER_H_
