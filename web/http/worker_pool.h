// A bounded set of workers taking jobs from one queue, so that handlers that
// block (database, password hashing) never hold up network I/O.
#ifndef KORVO_WEB_WORKER_POOL_H_
#define KORVO_WEB_WORKER_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace web {

class WorkerPool {
 public:
  // At most workers jobs run at once, each on a thread of the pool.
  explicit WorkerPool(size_t workers);
  // Finishes the queued jobs, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues job; it runs on one of the pool's threads. A job must not throw.
  void Post(std::function<void()> job);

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

  // Threads made so far, and jobs running as workers now (for tests).
  size_t Threads();
  size_t Working();

 private:
  // One per thread: an idle thread waits on its own semaphore for a job.
  struct Slot {
    std::binary_semaphore wake{0};
    std::function<void()> job;
  };

  void loop(Slot& slot, std::function<void()> first);
  // With mu_ held: hands job to an idle thread, or to a new one.
  void handOut(std::function<void()> job, std::unique_lock<std::mutex>& lock);
  void leave();
  void comeBack();

  const size_t workers_;
  std::mutex mu_;
  std::condition_variable back_;  // Aways ending wait here for a free worker
  std::deque<std::function<void()>> jobs_;
  std::vector<Slot*> idle_;  // the most recently idle thread last
  size_t working_ = 0;       // jobs running as workers
  size_t returning_ = 0;     // Aways waiting to count as workers again
  size_t away_ = 0;          // Aways now, each keeping its thread
  bool stopping_ = false;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
};

}  // namespace web

#endif  // KORVO_WEB_WORKER_POOL_H_
