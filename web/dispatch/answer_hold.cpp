#include "web/dispatch/answer_hold.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace web {
namespace {

class Hold {
 public:
  Hold() : thread_([this] { loop(); }) { thread_.detach(); }

  void Add(std::chrono::steady_clock::time_point at, std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.emplace(at, std::move(job));
    }
    cv_.notify_one();
  }

  int64_t Size() {
    std::lock_guard lock(mu_);
    return static_cast<int64_t>(jobs_.size());
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (true) {
      if (jobs_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = jobs_.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      std::function<void()> job = std::move(first->second);
      jobs_.erase(first);
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> jobs_;
  std::thread thread_;
};

// Never destroyed: its thread may still hold answers while the process
// ends, and nothing runs after the last one.
Hold& TheHold() {
  static Hold* hold = new Hold();
  return *hold;
}

}  // namespace

void RunAt(std::chrono::steady_clock::time_point at, std::function<void()> job) {
  TheHold().Add(at, std::move(job));
}

int64_t AnswersHeld() { return TheHold().Size(); }

}  // namespace web
