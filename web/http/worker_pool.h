// A fixed set of threads taking jobs from one queue, so that handlers that
// block (database, password hashing) never hold up network I/O.
#ifndef KORVO_WEB_WORKER_POOL_H_
#define KORVO_WEB_WORKER_POOL_H_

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
  explicit WorkerPool(size_t threads);
  // Finishes the queued jobs, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues job; it runs on one of the pool's threads. A job must not throw.
  void Post(std::function<void()> job);

 private:
  // One per thread: an idle thread waits on its own semaphore for a job.
  struct Slot {
    std::binary_semaphore wake{0};
    std::function<void()> job;
  };

  void loop(Slot& slot);

  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Slot*> idle_;  // the most recently idle thread last
  bool stopping_ = false;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
};

}  // namespace web

#endif  // KORVO_WEB_WORKER_POOL_H_
