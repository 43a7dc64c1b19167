#include "web/http/departure.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "web/log/log.h"

namespace web {
namespace {

// One thread for every departure: cancelling is rare and quick, and a
// database that hangs holds up only the cancels behind it.
class Runner {
 public:
  static Runner& Get() {
    // Never destroyed: the thread may still wait when the process ends.
    static Runner* runner = new Runner;
    return *runner;
  }

  void Post(std::vector<std::function<void()>> fns) {
    {
      std::lock_guard lock(mutex_);
      for (auto& fn : fns) queue_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }

 private:
  Runner() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        fn();
      } catch (const std::exception& e) {
        LogWeb("ERROR", std::string("after a client went away: ") + e.what());
      } catch (...) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

void Departure::Add(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (settled_) return;
  if (!gone_) {
    fns_.push_back(std::move(fn));
    return;
  }
  lock.unlock();
  std::vector<std::function<void()>> one;
  one.push_back(std::move(fn));
  Runner::Get().Post(std::move(one));
}

void Departure::Depart() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    gone_ = true;
    fns.swap(fns_);
  }
  if (!fns.empty()) Runner::Get().Post(std::move(fns));
}

void Departure::Settle() {
  std::lock_guard lock(mutex_);
  settled_ = true;
  fns_.clear();
}

bool Departure::Gone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

}  // namespace web
