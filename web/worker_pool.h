// A fixed set of threads taking jobs from one queue, so that handlers that
// block (database, password hashing) never hold up network I/O.
#ifndef KORVO_WEB_WORKER_POOL_H_
#define KORVO_WEB_WORKER_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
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
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace web

#endif  // KORVO_WEB_WORKER_POOL_H_
