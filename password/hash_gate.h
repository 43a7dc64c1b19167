// The hash gate: a fixed set of runners that compute Argon2 hashes, with a
// bounded queue in front of them.
//
// Each runner owns a persistent team of threads for the lanes of its hash
// (lane_team.h) and one pre-faulted work buffer of kWorkBufferBytes
// (work_buffer.h), made on its first hash and then reused. A hash needing
// more memory than that gets a mapping of its own for the time it runs. The
// gate admits a job while the memory of the jobs running stays within the
// memory budget (a job larger than the whole budget runs alone), and drops
// idle buffers' pages while such a job runs, so that the hash memory
// resident at once stays within the larger of the budget and the largest
// job. A hash takes its whole team while the hashes running leave a core for
// every thread, half of it beyond that (our fill then lets each thread take
// two lanes in turn, which keeps a core busier than one lane does); the
// number of runners is chosen so that runners times half a team is about the
// number of usable cores. A job goes to the runner that went idle last, and
// wakes one runner at most.
//
// What a hash leaves in a kept buffer is wiped by the runner, a piece at a
// time, before it idles (the buffer counts as in use meanwhile); while jobs
// follow each other it is left for the next hash to overwrite (every hash
// writes all of its memory in its first pass; only what lies beyond the next
// job's memory is wiped before it). A larger job's own mapping goes back to
// the kernel, which clears it.
//
// Jobs wait in two queues, one per JobClass, served in turn, so that a flood
// of one kind (account creation) delays the other (logins) by at most about
// one hash per runner. A queue holds at most kQueueLimit jobs. A waiting job
// can be dropped (its client has gone): it leaves the queue at once, unrun.
//
// The decisions are GateScheduler's (gate_scheduler.h); HashGate gives them
// threads and memory.
#ifndef KORVO_PASSWORD_HASH_GATE_H_
#define KORVO_PASSWORD_HASH_GATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "password/gate_job.h"
#include "password/gate_scheduler.h"
#include "password/lane_team.h"

namespace password::internal {

// One gate with its runners' threads. Thread-safe.
class HashGate {
 public:
  explicit HashGate(const GateSize& size);
  // Drops the jobs still waiting (their dropped runs here), waits for the
  // running ones, joins every thread and unmaps the buffers.
  ~HashGate();
  HashGate(const HashGate&) = delete;
  HashGate& operator=(const HashGate&) = delete;

  // Queues job: its id, or 0 (job dropped unrun, dropped not called) when
  // its class's queue is full.
  [[nodiscard]] JobId Submit(GateJob job, DroppedFn dropped = nullptr);
  // Takes job id out of the queue and runs its dropped on this thread; false
  // when it is not waiting (it has started, or was dropped already).
  bool Drop(JobId id);

  // Jobs computing now, jobs waiting in the queues, and runners asleep
  // waiting for work.
  [[nodiscard]] std::size_t Running() const;
  [[nodiscard]] std::size_t Waiting() const;
  [[nodiscard]] std::size_t Idle() const;
  // Hash memory resident now: kept buffers with their pages plus the
  // mappings of larger jobs that run; and the most it has been.
  [[nodiscard]] std::size_t ResidentBytes() const;
  [[nodiscard]] std::size_t PeakResidentBytes() const;
  // Bytes of the kept buffers that still hold what a finished hash left (0
  // once every runner has idled and wiped its buffer).
  [[nodiscard]] std::size_t DirtyBytes() const;
  // Jobs started, and jobs dropped unrun, since the gate was made.
  [[nodiscard]] std::uint64_t Started() const;
  [[nodiscard]] std::uint64_t Dropped() const;

 private:
  struct Runner;

  void runnerLoop(Runner& runner);
  void runJob(Runner& runner, RunPlan& plan);
  void wake(const std::vector<std::size_t>& runners);

  mutable std::mutex mu_;
  GateScheduler scheduler_;
  std::vector<std::unique_ptr<Runner>> runners_;
};

// ---- The process-wide gate, sized by TheGateSize, made on first use and
// never destroyed (hashes may still run on its threads at exit).

[[nodiscard]] HashGate& TheHashGate();

// Queues job; false (job dropped unrun) when its class's queue is full.
[[nodiscard]] bool SubmitToGate(GateJob job);

// Chosen once from the usable cores and the available memory (a quarter of
// it at most, never less than one work buffer).
[[nodiscard]] GateSize TheGateSize();

// The figures of HashGate, of the process-wide gate.
[[nodiscard]] std::size_t GateRunning();
[[nodiscard]] std::size_t GateWaiting();
[[nodiscard]] std::size_t GateIdle();
[[nodiscard]] std::size_t GateResidentBytes();
[[nodiscard]] std::size_t GatePeakResidentBytes();
[[nodiscard]] std::size_t GateDirtyBytes();
[[nodiscard]] std::uint64_t GateStarted();
[[nodiscard]] std::uint64_t GateDropped();

}  // namespace password::internal

#endif  // KORVO_PASSWORD_HASH_GATE_H_
