// The hash gate: a fixed set of runners that compute Argon2 hashes, with a
// bounded queue in front of them.
//
// Each runner owns a persistent team of threads for the lanes of its hash
// and one pre-faulted work buffer of kWorkBufferBytes, made on its first hash
// and then reused. A hash needing more memory than that gets a mapping of its
// own for the time it runs. The gate admits a job while the memory of the
// jobs running stays within the memory budget (a job larger than the whole
// budget runs alone), and drops idle buffers' pages while such a job runs, so
// that the hash memory resident at once stays within the larger of the budget
// and the largest job. A hash takes its whole team while the hashes running
// leave a core for every thread, half of it beyond that (our fill then lets
// each thread take two lanes in turn, which keeps a core busier than one lane
// does); the number of runners is chosen so that runners times half a team is
// about the number of usable cores.
//
// What a hash leaves in a kept buffer is wiped by the runner, a piece at a
// time, before it idles; while jobs follow each other it is left for the
// next hash to overwrite (every hash writes all of its memory in its first
// pass; only what lies beyond the next job's memory is wiped before it).
// A larger job's own mapping goes back to the kernel, which clears it.
//
// Jobs wait in two queues, one per JobClass, served in turn, so that a flood
// of one kind (account creation) delays the other (logins) by at most about
// one hash per runner. A queue holds at most kQueueLimit jobs.
#ifndef KORVO_PASSWORD_HASH_GATE_H_
#define KORVO_PASSWORD_HASH_GATE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace password::internal {

// One buffer holds the memory of a hash with the fixed settings (65536 KiB).
inline constexpr std::size_t kWorkBufferBytes = std::size_t{64} << 20;

// Lanes of one hash are computed on at most this many threads.
inline constexpr std::uint32_t kThreadsPerHash = 4;

// Jobs waiting per class, beyond which Submit refuses.
inline constexpr std::size_t kQueueLimit = 256;

enum class JobClass { kVerify = 0, kHash = 1 };

// A persistent team of threads.
class LaneTeam {
 public:
  virtual ~LaneTeam() = default;
  // Calls fn(arg, i) once for every i in [0, count), spread over
  // min(count, size()) threads of the team (the calling thread included),
  // and returns when all calls are done.
  virtual void Run(std::uint32_t count, void (*fn)(void* arg, std::uint32_t i),
                   void* arg) = 0;
  virtual std::uint32_t size() const = 0;
};

struct GateJob {
  JobClass job_class = JobClass::kVerify;
  // Work memory the job needs.
  std::size_t memory_bytes = 0;
  // Runs on a runner thread with the runner's team, at least memory_bytes
  // of writable, already faulted memory (or nullptr when it could not be
  // mapped), and the number of the team's threads it should keep busy.
  // Must not throw.
  std::function<void(LaneTeam& team, std::uint8_t* memory,
                     std::uint32_t threads)>
      run;
};

// Queues job; false (job dropped unrun) when its class's queue is full.
[[nodiscard]] bool SubmitToGate(GateJob job);

struct GateSize {
  std::size_t runners = 1;
  std::size_t memory_budget_bytes = kWorkBufferBytes;
  std::uint32_t threads_per_runner = 1;
  // Hashes running at once that each get the whole team.
  std::size_t wide_hashes = 1;
};

// Chosen once from the usable cores and the available memory (a quarter of
// it at most, never less than one work buffer).
[[nodiscard]] GateSize TheGateSize();

// Jobs computing now, and jobs waiting in the queues.
[[nodiscard]] std::size_t GateRunning();
[[nodiscard]] std::size_t GateWaiting();

// Hash memory resident now: kept work buffers with their pages plus the
// mappings of larger jobs that run.
[[nodiscard]] std::size_t GateResidentBytes();
// The most GateResidentBytes() has been since the process started.
[[nodiscard]] std::size_t GatePeakResidentBytes();
// Bytes of the kept buffers that still hold what a finished hash left (0
// once every runner has idled and wiped its buffer).
[[nodiscard]] std::size_t GateDirtyBytes();

}  // namespace password::internal

#endif  // KORVO_PASSWORD_HASH_GATE_H_
