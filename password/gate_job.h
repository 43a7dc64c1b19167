// What the hash gate runs and how big it is: shared by the gate
// (hash_gate.h) and its scheduler (gate_scheduler.h).
#ifndef KORVO_PASSWORD_GATE_JOB_H_
#define KORVO_PASSWORD_GATE_JOB_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "password/lane_team.h"

namespace password::internal {

// One buffer holds the memory of a hash with the fixed settings (65536 KiB).
inline constexpr std::size_t kWorkBufferBytes = std::size_t{64} << 20;

// Lanes of one hash are computed on at most this many threads.
inline constexpr std::uint32_t kThreadsPerHash = 4;

// Jobs waiting per class, beyond which Submit refuses.
inline constexpr std::size_t kQueueLimit = 256;

enum class JobClass { kVerify = 0, kHash = 1 };

struct GateJob {
  JobClass job_class = JobClass::kVerify;
  // Work memory the job needs.
  std::size_t memory_bytes = 0;
  // Runs on a runner thread with the runner's team, at least memory_bytes
  // of writable, already faulted memory (or nullptr when it could not be
  // mapped), and the number of the team's threads it should keep busy.
  // Must not throw.
  std::function<void(LaneTeam& team, std::uint8_t* memory, std::uint32_t threads)> run;
};

// Runs instead of a job's run when the job is dropped from the queue unrun
// (the gate's Drop, or the end of the gate), on the thread that drops it.
// May be empty; must not throw.
using DroppedFn = std::function<void()>;

// A job's number in its gate, from Submit; 0 names no job.
using JobId = std::uint64_t;

struct GateSize {
  std::size_t runners = 1;
  std::size_t memory_budget_bytes = kWorkBufferBytes;
  std::uint32_t threads_per_runner = 1;
  // Hashes running at once that each get the whole team.
  std::size_t wide_hashes = 1;
};

}  // namespace password::internal

#endif  // KORVO_PASSWORD_GATE_JOB_H_
