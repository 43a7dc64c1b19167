// The stack of the throw that ended a handler, taken at the throw site: a
// catch runs after unwinding, when the stack shows only the catcher.
#ifndef KORVO_WEB_FAULT_TRACE_H_
#define KORVO_WEB_FAULT_TRACE_H_

#include <string>

namespace web {

// While one lives on a thread, every exception thrown on that thread records
// the stack of its throw (a later throw replaces an earlier one; a rethrow
// keeps it). Throws outside a scope cost one thread-local test. Lives on one
// thread; scopes do not nest.
class FaultTraceScope {
 public:
  FaultTraceScope();
  ~FaultTraceScope();
  FaultTraceScope(const FaultTraceScope&) = delete;
  FaultTraceScope& operator=(const FaultTraceScope&) = delete;

  // The frames of the last throw in this scope, innermost first, each as
  // "\n    <frame>"; "" when nothing was thrown.
  std::string LastThrowSite() const;
};

}  // namespace web

#endif  // KORVO_WEB_FAULT_TRACE_H_
