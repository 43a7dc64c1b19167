// What a Cancellation (password.h) shares with the gate: whether the hash was
// given up, and its job in the process-wide gate while it may wait there.
#ifndef KORVO_PASSWORD_CANCEL_STATE_H_
#define KORVO_PASSWORD_CANCEL_STATE_H_

#include <mutex>

#include "password/gate_job.h"

namespace password::internal {

struct CancelState {
  std::mutex mu;
  bool cancelled = false;
  JobId job = 0;
};

enum class Admission { kQueued, kBusy, kCancelled };

// Queues job in the process-wide gate unless cancel was given up first
// (kCancelled) or the queue is full (kBusy); in both the job is dropped
// unrun and dropped is not called. cancel may be null.
[[nodiscard]] Admission SubmitCancellable(GateJob job, DroppedFn dropped, CancelState* cancel);

}  // namespace password::internal

#endif  // KORVO_PASSWORD_CANCEL_STATE_H_
