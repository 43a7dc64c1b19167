// Runs a filter or a handler and catches the fault that escapes it.
#ifndef KORVO_WEB_DISPATCH_FAULT_GUARD_INTERNAL_H_
#define KORVO_WEB_DISPATCH_FAULT_GUARD_INTERNAL_H_

#include <exception>

#include "web/dispatch/fault_trace.h"
#include "web/dispatch/request_state_internal.h"

namespace web {

template <class Fn>
Fault Guarded(Fn&& fn) {
  Fault out;
  FaultTraceScope trace;
  try {
    fn();
  } catch (const std::exception& e) {
    out.happened = true;
    out.what = e.what();
  } catch (...) {
    out.happened = true;
    out.what = "unknown exception";
  }
  if (out.happened) out.throw_site = trace.LastThrowSite();
  return out;
}

}  // namespace web

#endif  // KORVO_WEB_DISPATCH_FAULT_GUARD_INTERNAL_H_
