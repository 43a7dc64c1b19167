// One Suspend of a handler: how the Resume it hands to other work gets the
// handler's rest back to the dispatcher. Thread-safe; knows nothing of
// requests: what to do with a rest that comes after the handler returned is
// the Continue it is made with.
#ifndef KORVO_WEB_DISPATCH_SUSPENSION_H_
#define KORVO_WEB_DISPATCH_SUSPENSION_H_

#include <functional>
#include <memory>
#include <mutex>

#include "web/route/context.h"

namespace web {

// The rest of a suspended handler. Empty when every copy of the Resume was
// dropped uncalled: the handler can never finish, which is its fault.
using HandlerRest = std::function<void()>;

class Suspension : public std::enable_shared_from_this<Suspension> {
 public:
  enum class State {
    kHandlerRunning,  // Suspend was called; the handler has not returned yet
    kResumedEarly,    // the rest came before the handler returned, and waits
    kWaiting,         // the handler returned; nothing runs for the request
    kResumed,         // the rest has been handed on: nothing more to do here
    kAbandoned,       // the request was answered without the rest
  };

  // Gets the rest when it comes after the handler returned, on the thread
  // that resumes (or drops the last Resume); runs at most once.
  using Continue = std::function<void(HandlerRest rest)>;

  static std::shared_ptr<Suspension> Make(Continue on_late_rest);

  // For the handler: calling it (once; later calls do nothing) hands on the
  // rest; when its last copy goes uncalled, an empty rest is handed on.
  Context::Resume MakeResume();

  // What the dispatcher does once the handler has returned.
  struct AfterReturn {
    enum class Do {
      kWait,     // return the worker: the rest comes through Continue
      kRunRest,  // the rest came already: run it on this thread
      kAnswer,   // answer now (the handler faulted); a later rest is dropped
    } what = Do::kWait;
    HandlerRest rest;  // for kRunRest (empty: dropped uncalled)
  };
  AfterReturn HandlerReturned(bool faulted);

  // The request is answered some other way: a later rest is dropped.
  void Abandon();

  State state() const;

 private:
  explicit Suspension(Continue on_late_rest) : on_late_rest_(std::move(on_late_rest)) {}
  void take(HandlerRest rest);

  mutable std::mutex mu_;
  State state_ = State::kHandlerRunning;
  HandlerRest early_rest_;
  // Holds what the rest needs (the request); let go once handed on.
  Continue on_late_rest_;
};

}  // namespace web

#endif  // KORVO_WEB_DISPATCH_SUSPENSION_H_
