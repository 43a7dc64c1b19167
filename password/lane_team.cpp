#include "password/lane_team.h"

#include <algorithm>
#include <chrono>

namespace password::internal {
namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits until ready(value) and returns: spinning for up to kSpin first, then
// sleeping on the atomic.
constexpr std::chrono::microseconds kSpin{100};

template <class Ready>
void SpinThenWait(std::atomic<std::uint32_t>& value, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (std::uint32_t i = 1;; ++i) {
    if (ready(value.load(std::memory_order_acquire))) return;
    CpuRelax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  for (;;) {
    const std::uint32_t now = value.load(std::memory_order_acquire);
    if (ready(now)) return;
    value.wait(now, std::memory_order_acquire);
  }
}

}  // namespace

ThreadTeam::ThreadTeam(std::uint32_t size)
    : size_(std::max<std::uint32_t>(1, size)), slots_(std::make_unique<Slot[]>(size_)) {
  helpers_.reserve(size_ - 1);
  for (std::uint32_t i = 1; i < size_; ++i) {
    helpers_.emplace_back([this, i] { helperLoop(slots_[i]); });
  }
}

ThreadTeam::~ThreadTeam() {
  stop_.store(true, std::memory_order_release);
  for (std::uint32_t i = 1; i < size_; ++i) {
    slots_[i].go.fetch_add(1, std::memory_order_release);
    slots_[i].go.notify_one();
  }
  for (std::thread& t : helpers_) t.join();
}

void ThreadTeam::Run(std::uint32_t count, void (*fn)(void*, std::uint32_t), void* arg) {
  if (size_ == 1 || count <= 1) {
    for (std::uint32_t i = 0; i < count; ++i) fn(arg, i);
    return;
  }
  const std::uint32_t helpers = std::min(count, size_) - 1;
  count_ = count;
  fn_ = fn;
  arg_ = arg;
  next_.store(0, std::memory_order_relaxed);
  pending_.store(helpers, std::memory_order_relaxed);
  for (std::uint32_t i = 1; i <= helpers; ++i) {
    slots_[i].go.fetch_add(1, std::memory_order_release);
    slots_[i].go.notify_one();
  }
  work();
  SpinThenWait(pending_, [](std::uint32_t left) { return left == 0; });
}

void ThreadTeam::work() {
  for (;;) {
    const std::uint32_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    fn_(arg_, i);
  }
}

void ThreadTeam::helperLoop(Slot& slot) {
  std::uint32_t seen = 0;
  for (;;) {
    SpinThenWait(slot.go, [&](std::uint32_t go) { return go != seen; });
    if (stop_.load(std::memory_order_acquire)) return;
    ++seen;  // one run at a time: the caller waits for this one's end
    work();
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      pending_.notify_one();
    }
  }
}

}  // namespace password::internal
