/*
 * The default Put and Delete write through Ctx(), so Init must have run first.
 */
#include "web/route/controller.h"

namespace web {

void Controller::Put() { Ctx().WriteText(405, "text/plain; charset=utf-8", "Method Not Allowed"); }

void Controller::Delete() {
  Ctx().WriteText(405, "text/plain; charset=utf-8", "Method Not Allowed");
}

}  // namespace web
