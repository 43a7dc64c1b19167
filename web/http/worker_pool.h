// A bounded set of workers taking jobs from one queue, so that handlers that
// block (database, password hashing) never hold up network I/O.
#ifndef KORVO_WEB_WORKER_POOL_H_
#define KORVO_WEB_WORKER_POOL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

class WorkerPool {
 public:
  // How long a thread that has just gone idle keeps watching for a job
  // before it sleeps: a job that comes meanwhile costs no wake-up.
  static constexpr std::chrono::microseconds kSpin{100};
  // At most this many idle threads watch at once (the most recently idle):
  // an idle pool burns no CPU, a busy one takes little from the database.
  static constexpr size_t kMaxSpinning = 2;

  // At most workers jobs run at once, each on a thread of the pool. spin:
  // kSpin unless a test wants a watch that does not end by itself.
  explicit WorkerPool(size_t workers, std::chrono::nanoseconds spin = kSpin);
  // Finishes the queued jobs, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues job; it runs on one of the pool's threads. A job must not throw.
  void Post(std::function<void()> job);

  // For a job whose answer is out and that has only its clean-up left (a
  // database handle to close): a job posted meanwhile, when no idle thread
  // watches, waits for this thread rather than waking a sleeping one. Does
  // nothing on a thread that is not one of pool's, or that is away.
  void EndingSoon();

  // For a job that waits on something that is not a worker's to wait for (a
  // client that reads slowly): while an Away lives, the job's thread does
  // not count as a worker and another thread takes the queued jobs; its end
  // waits until a worker is free again, ahead of the queued jobs. Does
  // nothing on a thread that is not one of pool's. The callers bound how
  // many are away at once: each keeps its thread.
  class Away {
   public:
    explicit Away(WorkerPool* pool);
    ~Away();
    Away(const Away&) = delete;
    Away& operator=(const Away&) = delete;

   private:
    WorkerPool* pool_ = nullptr;
  };

  // Threads made so far, jobs running as workers now, idle threads watching
  // for a job now, and jobs handed to a watching thread so far (for tests).
  size_t Threads();
  size_t Working();
  size_t Spinning();
  size_t HandedToSpinning();

 private:
  // One per thread. An idle thread first watches state for a job, then
  // sleeps on wake (with mu_). state changes under mu_, except that the
  // thread itself reads it while it watches and resets it once it has its
  // job.
  enum State : int { kBusy, kSpinning, kSleeping, kHanded };
  struct Slot {
    std::atomic<int> state{kBusy};
    bool ending = false;  // its job called EndingSoon (with mu_)
    std::condition_variable wake;
    std::function<void()> job;
  };

  void loop(Slot& slot, std::function<void()> first);
  // With mu_ held: slot goes idle, watching if it may.
  void goIdle(Slot& slot);
  // Out of mu_: the job handed to slot, or nothing once the pool stops.
  std::function<void()> awaitJob(Slot& slot);
  void stopSpinning(Slot& slot);
  // Once handed: the slot's job, the slot busy again.
  static std::function<void()> takeJob(Slot& slot);
  // With mu_ held: hands job to an idle thread, or to a new one.
  void handOut(std::function<void()> job, std::unique_lock<std::mutex>& lock);
  void leave();
  void comeBack();

  const size_t workers_;
  std::mutex mu_;
  std::condition_variable back_;  // Aways ending wait here for a free worker
  std::deque<std::function<void()>> jobs_;
  std::vector<Slot*> idle_;  // the most recently idle thread last
  std::vector<Slot*> spinning_;  // those of idle_ watching, the most recent last
  const std::chrono::nanoseconds spin_;
  size_t handed_to_spinning_ = 0;
  size_t working_ = 0;       // jobs running as workers
  size_t returning_ = 0;     // Aways waiting to count as workers again
  size_t away_ = 0;          // Aways now, each keeping its thread
  size_t ending_ = 0;        // jobs running that called EndingSoon
  bool stopping_ = false;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
};

}  // namespace web

#endif  // KORVO_WEB_WORKER_POOL_H_
