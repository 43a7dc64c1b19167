#include "web/dispatch/suspension.h"

#include <atomic>
#include <utility>

namespace web {
namespace {

// Shared by the copies of one Resume; its end tells a Resume never called.
class Caller {
 public:
  explicit Caller(std::function<void(HandlerRest)> take) : take_(std::move(take)) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() {
    if (called_.exchange(true)) return;
    try {
      take_(HandlerRest());
    } catch (...) {
      // Out of memory: the request stays unanswered until its client leaves.
    }
  }
  void Call(HandlerRest rest) {
    if (called_.exchange(true)) return;
    // A rest that is empty would read as a dropped Resume.
    if (!rest) rest = [] {};
    take_(std::move(rest));
  }

 private:
  std::function<void(HandlerRest)> take_;
  std::atomic<bool> called_{false};
};

}  // namespace

std::shared_ptr<Suspension> Suspension::Make(Continue on_late_rest) {
  return std::shared_ptr<Suspension>(new Suspension(std::move(on_late_rest)));
}

Context::Resume Suspension::MakeResume() {
  auto caller = std::make_shared<Caller>(
      [self = shared_from_this()](HandlerRest rest) { self->take(std::move(rest)); });
  return [caller](std::function<void()> rest) { caller->Call(std::move(rest)); };
}

void Suspension::take(HandlerRest rest) {
  Continue late;
  {
    std::lock_guard lock(mu_);
    switch (state_) {
      case State::kHandlerRunning:
        early_rest_ = std::move(rest);
        state_ = State::kResumedEarly;
        return;
      case State::kWaiting:
        state_ = State::kResumed;
        late = std::move(on_late_rest_);
        on_late_rest_ = nullptr;
        break;
      case State::kResumedEarly:
      case State::kResumed:
      case State::kAbandoned:
        return;
    }
  }
  late(std::move(rest));
}

Suspension::AfterReturn Suspension::HandlerReturned(bool faulted) {
  Continue dropped;  // let go outside the lock: it may hold the last reference
  std::lock_guard lock(mu_);
  AfterReturn after;
  if (state_ == State::kHandlerRunning && !faulted) {
    state_ = State::kWaiting;
    return after;
  }
  if (state_ == State::kResumedEarly && !faulted) {
    after.what = AfterReturn::Do::kRunRest;
    after.rest = std::move(early_rest_);
    state_ = State::kResumed;
  } else {
    after.what = AfterReturn::Do::kAnswer;
    state_ = State::kAbandoned;
  }
  dropped = std::move(on_late_rest_);
  on_late_rest_ = nullptr;
  return after;
}

void Suspension::Abandon() {
  Continue dropped;
  std::lock_guard lock(mu_);
  if (state_ == State::kResumed) return;
  state_ = State::kAbandoned;
  dropped = std::move(on_late_rest_);
  on_late_rest_ = nullptr;
}

Suspension::State Suspension::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

}  // namespace web
