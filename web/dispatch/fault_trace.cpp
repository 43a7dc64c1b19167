#include "web/dispatch/fault_trace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace web {
namespace {

constexpr int kMaxFrames = 64;

struct ThrowSite {
  bool active = false;
  int frames = 0;
  void* frame[kMaxFrames];
};

thread_local ThrowSite t_site;

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFunction NextThrow() {
  static const ThrowFunction next =
      reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

}  // namespace

FaultTraceScope::FaultTraceScope() {
  // The first backtrace() loads the unwinder, which allocates; do it here
  // rather than while an allocation failure is being thrown.
  static const bool warmed = [] {
    void* frame[1];
    return backtrace(frame, 1) >= 0 && NextThrow() != nullptr;
  }();
  (void)warmed;
  t_site.active = true;
  t_site.frames = 0;
}

FaultTraceScope::~FaultTraceScope() { t_site.active = false; }

std::string FaultTraceScope::LastThrowSite() const {
  if (t_site.frames <= 0) return {};
  char** symbols = backtrace_symbols(t_site.frame, t_site.frames);
  if (symbols == nullptr) return {};
  std::string out;
  // Frame 0 is the recording itself.
  for (int i = 1; i < t_site.frames; ++i) {
    out += "\n    ";
    out += symbols[i];
  }
  std::free(symbols);
  return out;
}

}  // namespace web

// Every throw expression, in our code and in the libraries', calls this; the
// definition in the program comes before the C++ runtime's, which it then
// calls. Capturing here, before unwinding starts, is the only way to see the
// throw site.
extern "C" [[noreturn]] void __cxa_throw(void* thrown, std::type_info* type,
                                         void (*destroy)(void*)) {
  if (web::t_site.active) {
    web::t_site.frames = backtrace(web::t_site.frame, web::kMaxFrames);
  }
  web::NextThrow()(thrown, type, destroy);
  std::abort();  // the runtime's __cxa_throw does not return
}
