// The hash gate's decisions: which job runs next, on which runner, with what
// memory, and which idle runner a job wakes. It holds no threads and no
// memory of its own; the gate calls it under one lock and carries out what
// it says (see hash_gate.h for the rules it keeps).
//
// Runners are numbered 0 .. size.runners - 1. Each has one kept buffer of
// kWorkBufferBytes (as far as the budget is concerned) and, while it runs a
// larger job, a mapping of that job's own.
#ifndef KORVO_PASSWORD_GATE_SCHEDULER_H_
#define KORVO_PASSWORD_GATE_SCHEDULER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "password/gate_job.h"

namespace password::internal {

// A job to run, with the memory it is to run in.
struct RunPlan {
  GateJob job;
  std::size_t need = 0;       // budget it takes, the bytes of its memory
  std::uint32_t threads = 1;  // of the runner's team
  bool uses_kept = false;     // runs in the kept buffer, else in its own
  bool fault_kept = false;    // the kept buffer's pages were dropped
  // What the last job left in the kept buffer beyond this job's memory:
  // wiped before this job runs.
  std::size_t wipe_from = 0;
  std::size_t wipe_to = 0;
};

struct Step {
  enum class Kind {
    kRun,    // run `run`, then call Finished
    kWipe,   // wipe [wipe_begin, wipe_end) of the kept buffer, then Wiped
    kSleep,  // wait to be woken
    kStop,   // the gate ends
  };
  Kind kind = Kind::kSleep;
  RunPlan run;
  std::size_t wipe_begin = 0;
  std::size_t wipe_end = 0;
  // Runners whose kept buffer must lose its pages before the lock goes.
  std::vector<std::size_t> drop_pages;
};

class GateScheduler {
 public:
  // One piece of an idle runner's wipe.
  static constexpr std::size_t kIdleWipePiece = std::size_t{1} << 20;

  explicit GateScheduler(const GateSize& size);

  // Queues job: its id, or 0 when the queue of its class is full. *wake is
  // the runner to wake for it, if any.
  // dropped is kept with it for Remove and Stop.
  JobId Submit(GateJob job, DroppedFn dropped, std::optional<std::size_t>* wake);
  // Takes job id out of the queue, returning its dropped (to be called
  // outside the lock); nullopt when it is not waiting (it has started, or
  // never was). *wake: the runners to wake.
  std::optional<DroppedFn> Remove(JobId id, std::vector<std::size_t>* wake);
  // From now on Next says kStop to a runner not running a job; the jobs still
  // waiting leave unrun, their dropped returned; *wake: every idle runner.
  std::vector<DroppedFn> Stop(std::vector<std::size_t>* wake);

  // What runner does next.
  Step Next(std::size_t runner);
  // The runner's job is done; kept_mapped: whether its kept buffer exists
  // (its mapping may have failed). The runners to wake.
  std::vector<std::size_t> Finished(std::size_t runner, bool kept_mapped);
  // The runner's wipe piece is done. The runners to wake.
  std::vector<std::size_t> Wiped(std::size_t runner);

  std::size_t Running() const { return running_; }
  std::size_t Waiting() const { return queues_[0].size() + queues_[1].size(); }
  // Runners asleep, waiting for work.
  std::size_t Idle() const { return idle_.size(); }
  // Kept buffers with their pages plus the mappings of larger jobs.
  std::size_t ResidentBytes() const;
  std::size_t PeakResidentBytes() const { return peak_; }
  // Bytes of kept buffers that still hold what a finished hash left.
  std::size_t DirtyBytes() const;
  // Jobs started, and jobs removed unrun, since the gate began.
  std::uint64_t Started() const { return started_; }
  std::uint64_t Removed() const { return removed_; }

 private:
  struct Queued {
    JobId id;
    GateJob job;
    DroppedFn dropped;
  };
  struct RunnerState {
    bool kept_resident = false;   // its kept buffer's pages are faulted in
    bool uses_kept = false;       // a running job or a wipe uses kept
    std::size_t need = 0;         // budget of the running job
    std::size_t own_mapping = 0;  // bytes of a larger job's mapping
    // The first bytes of kept that still hold what a hash left there.
    std::size_t dirty = 0;
  };

  static std::size_t Need(const GateJob& job);
  std::deque<Queued>* pick();
  std::vector<std::size_t> trim();
  Step startRun(std::size_t runner, std::deque<Queued>& queue);
  Step startWipe(RunnerState& runner);
  std::vector<std::size_t> wakeAllIfWaiting();

  const GateSize size_;
  std::vector<RunnerState> runners_;
  // Runners waiting for work, the one that went idle last at the back.
  std::vector<std::size_t> idle_;
  std::deque<Queued> queues_[2];
  int turn_ = 0;
  JobId next_id_ = 1;
  bool stopping_ = false;
  std::size_t running_ = 0;
  std::size_t wiping_ = 0;  // runners wiping a piece of their idle buffer
  std::size_t in_use_ = 0;  // budget taken by running jobs and wipes
  std::size_t peak_ = 0;    // the most ResidentBytes() has been
  std::uint64_t started_ = 0;
  std::uint64_t removed_ = 0;
};

}  // namespace password::internal

#endif  // KORVO_PASSWORD_GATE_SCHEDULER_H_
