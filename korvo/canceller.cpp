#include "korvo/canceller.h"

#include <libpq-fe.h>

namespace korvo {

void Canceller::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (cancel_ != nullptr) {
    char buf[256];
    PQcancel(cancel_, buf, sizeof buf);
  }
}

bool Canceller::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Canceller::Attach(pg_cancel* cancel) {
  std::lock_guard lock(mutex_);
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
  cancel_ = cancel;
}

Canceller::~Canceller() {
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
}

}  // namespace korvo
