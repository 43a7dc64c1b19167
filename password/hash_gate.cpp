#include "password/hash_gate.h"

#include <string.h>  // explicit_bzero
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace password::internal {
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kIdleWipePiece = std::size_t{1} << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

void Prefault(std::uint8_t* buffer, std::size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
  for (std::size_t i = 0; i < bytes; i += step) {
    static_cast<volatile std::uint8_t*>(buffer)[i] = 0;
  }
}

// A fresh mapping costs about a third of a hash's time in page faults, hence
// buffers faulted before the hash and, for the usual size, kept. Aligned to
// 2 MiB so that transparent huge pages can back them (Argon2's access
// pattern is TLB-bound).
std::uint8_t* MapBuffer(std::size_t bytes) {
  const std::size_t mapped = bytes + kHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned =
      (base + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
  if (aligned > base) munmap(raw, aligned - base);
  const std::size_t tail = (base + mapped) - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  auto* buffer = reinterpret_cast<std::uint8_t*>(aligned);
  madvise(buffer, bytes, MADV_HUGEPAGE);  // advice only
  Prefault(buffer, bytes);
  return buffer;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits until value is not `old` and returns what it is then: spinning for
// up to kSpin first (a slice of a hash ends within microseconds of the
// others, far sooner than a sleeping thread wakes), then sleeping.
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

// The calling thread plus helpers that live as long as the process. A run
// wakes only the helpers it has work for; between runs they spin briefly,
// then sleep.
class Team final : public LaneTeam {
 public:
  explicit Team(std::uint32_t size)
      : size_(std::max<std::uint32_t>(1, size)),
        slots_(std::make_unique<Slot[]>(size_)) {
    for (std::uint32_t i = 1; i < size_; ++i) {
      std::thread([this, i] { helperLoop(slots_[i]); }).detach();
    }
  }

  void Run(std::uint32_t count, void (*fn)(void*, std::uint32_t),
           void* arg) override {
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

  std::uint32_t size() const override { return size_; }

 private:
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> go{0};  // counts the runs given to the helper
  };

  void work() {
    for (;;) {
      const std::uint32_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= count_) return;
      fn_(arg_, i);
    }
  }

  void helperLoop(Slot& slot) {
    std::uint32_t seen = 0;
    for (;;) {
      SpinThenWait(slot.go, [&](std::uint32_t go) { return go != seen; });
      ++seen;  // one run at a time: the caller waits for this one's end
      work();
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pending_.notify_one();
      }
    }
  }

  const std::uint32_t size_;
  const std::unique_ptr<Slot[]> slots_;  // [0] unused: the caller's own
  // Written by the caller before it releases the helpers, read after.
  std::uint32_t count_ = 0;
  void (*fn_)(void*, std::uint32_t) = nullptr;
  void* arg_ = nullptr;
  std::atomic<std::uint32_t> next_{0};
  std::atomic<std::uint32_t> pending_{0};  // helpers still in this run
};

// Wipes bytes [begin, end) of memory in slices over threads of the team:
// one thread alone takes as long for 64 MiB as for a fifth of a hash.
void Wipe(LaneTeam& team, std::uint32_t threads, std::uint8_t* memory,
          std::size_t begin, std::size_t end) {
  struct Piece {
    std::uint8_t* memory;
    std::size_t end;
    std::size_t size;
  };
  if (end <= begin) return;
  const std::uint32_t pieces = std::max<std::uint32_t>(1, threads);
  Piece piece{memory + begin, end - begin, (end - begin + pieces - 1) / pieces};
  team.Run(
      pieces,
      [](void* arg, std::uint32_t i) {
        auto* p = static_cast<Piece*>(arg);
        const std::size_t from = std::min(p->end, i * p->size);
        const std::size_t to = std::min(p->end, from + p->size);
        explicit_bzero(p->memory + from, to - from);
      },
      &piece);
}

class Gate {
 public:
  explicit Gate(const GateSize& size) : size_(size) {
    runners_.reserve(size.runners);
    for (std::size_t i = 0; i < size.runners; ++i) {
      runners_.push_back(std::make_unique<Runner>(size.threads_per_runner));
    }
    for (auto& runner : runners_) {
      std::thread([this, r = runner.get()] { runnerLoop(*r); }).detach();
    }
  }

  bool Submit(GateJob job) {
    {
      std::lock_guard lock(mu_);
      auto& queue = queues_[static_cast<int>(job.job_class)];
      if (queue.size() >= kQueueLimit) return false;
      queue.push_back(std::move(job));
      // A runner wiping its idle buffer looks for work within one piece
      // and takes the job with its buffer warm, sparing the rest of the
      // wipe; a sleeping one is woken only for jobs beyond those.
      const bool wake = queues_[0].size() + queues_[1].size() > wiping_;
      // One job, one runner: whether a job can start changes for all
      // runners alike, and only when a job ends (which wakes them all). The
      // one that went idle last, so that a steady trickle of hashes keeps
      // to one runner, its buffer and its team warm.
      if (wake && !idle_.empty()) {
        Runner* r = idle_.back();
        idle_.pop_back();
        r->signalled = true;
        r->wake.notify_one();
      }
    }
    return true;
  }

  std::size_t Running() {
    std::lock_guard lock(mu_);
    return running_;
  }

  std::size_t Waiting() {
    std::lock_guard lock(mu_);
    return queues_[0].size() + queues_[1].size();
  }

  std::size_t Resident() {
    std::lock_guard lock(mu_);
    return residentBytes();
  }

  std::size_t PeakResident() {
    std::lock_guard lock(mu_);
    return peak_;
  }

  std::size_t Dirty() {
    std::lock_guard lock(mu_);
    std::size_t total = 0;
    for (const auto& r : runners_) total += r->dirty;
    return total;
  }

 private:
  struct Runner {
    explicit Runner(std::uint32_t threads) : team(threads) {}
    Team team;
    std::uint8_t* kept = nullptr;  // kWorkBufferBytes, mapped on first need
    bool kept_resident = false;    // its pages are faulted in
    bool running = false;
    bool uses_kept = false;        // the running job works in kept
    std::size_t own_mapping = 0;   // bytes of a larger job's mapping
    // The first bytes of kept that still hold what a hash left there (see
    // hash_gate.h on wiping).
    std::size_t dirty = 0;
    // Waiting for work, on idle_; signalled (under mu_) when it may have some.
    std::condition_variable wake;
    bool signalled = false;
  };

  // Wakes every idle runner: whether a job can start has changed for all.
  void wakeAll() {
    for (Runner* r : idle_) {
      r->signalled = true;
      r->wake.notify_one();
    }
    idle_.clear();
  }

  // What a job takes from the budget.
  static std::size_t Need(const GateJob& job) {
    return job.memory_bytes <= kWorkBufferBytes
               ? kWorkBufferBytes
               : RoundUp(job.memory_bytes, kHugePageBytes);
  }

  std::size_t residentBytes() const {
    std::size_t total = 0;
    for (const auto& r : runners_) {
      if (r->kept_resident) total += kWorkBufferBytes;
      total += r->own_mapping;
    }
    return total;
  }

  // The queue to serve next, or nullptr when the job at its head cannot be
  // admitted yet. The head of a queue is never passed over, so a large job
  // is not starved by smaller ones behind it.
  std::deque<GateJob>* pick() {
    std::deque<GateJob>* first = &queues_[turn_];
    std::deque<GateJob>* second = &queues_[1 - turn_];
    std::deque<GateJob>* queue = !first->empty() ? first : second;
    if (queue->empty()) return nullptr;
    const std::size_t need = Need(queue->front());
    if (running_ + wiping_ > 0 && in_use_ + need > size_.memory_budget_bytes) {
      return nullptr;
    }
    return queue;
  }

  // Drops the pages of kept buffers that no running job uses until the
  // resident hash memory fits again. Under mu_, so that no runner starts on
  // a buffer while its pages go.
  void trim() {
    const std::size_t cap = std::max(size_.memory_budget_bytes, in_use_);
    for (auto& r : runners_) {
      if (residentBytes() <= cap) return;
      if (r->kept_resident && !r->uses_kept) {
        madvise(r->kept, kWorkBufferBytes, MADV_DONTNEED);  // zero-filled
        r->kept_resident = false;
        r->dirty = 0;
      }
    }
  }

  void runnerLoop(Runner& runner) {
    std::unique_lock lock(mu_);
    for (;;) {
      std::deque<GateJob>* queue = pick();
      if (queue == nullptr && runner.dirty > 0) {
        // Idle: wipe the last hash's memory on this thread alone, a piece
        // at a time from the end, looking for work between pieces, so that
        // it neither delays a new job nor takes cores from other runners'.
        // Meanwhile the buffer counts as in use, so that no job is admitted
        // that would need its pages dropped.
        const std::size_t end = runner.dirty;
        const std::size_t begin = end > kIdleWipePiece ? end - kIdleWipePiece : 0;
        runner.uses_kept = true;  // trim() leaves it alone meanwhile
        ++wiping_;
        in_use_ += kWorkBufferBytes;
        lock.unlock();
        explicit_bzero(runner.kept + begin, end - begin);
        lock.lock();
        --wiping_;
        in_use_ -= kWorkBufferBytes;
        runner.uses_kept = false;
        runner.dirty = begin;
        // A job that waited for the budget may start now.
        if (!queues_[0].empty() || !queues_[1].empty()) wakeAll();
        continue;
      }
      if (queue == nullptr) {
        runner.signalled = false;
        idle_.push_back(&runner);
        runner.wake.wait(lock, [&] { return runner.signalled; });
        continue;
      }
      GateJob job = std::move(queue->front());
      queue->pop_front();
      turn_ = 1 - turn_;
      const std::size_t need = Need(job);
      ++running_;
      // The whole team while there are cores for it, half of it beyond.
      const std::uint32_t threads =
          running_ <= size_.wide_hashes
              ? size_.threads_per_runner
              : std::max<std::uint32_t>(1, size_.threads_per_runner / 2);
      in_use_ += need;
      runner.running = true;
      runner.uses_kept = need == kWorkBufferBytes;
      if (!runner.uses_kept) runner.own_mapping = need;
      trim();
      peak_ = std::max(peak_, residentBytes());
      const bool fault_kept = runner.uses_kept && !runner.kept_resident;
      if (runner.uses_kept) runner.kept_resident = true;
      // What this job will not overwrite of the last one's memory.
      std::size_t wipe_from = 0, wipe_to = 0;
      if (runner.uses_kept && runner.dirty > job.memory_bytes) {
        wipe_from = job.memory_bytes;
        wipe_to = runner.dirty;
      }
      if (runner.uses_kept) runner.dirty = job.memory_bytes;
      lock.unlock();

      std::uint8_t* memory = nullptr;
      if (runner.uses_kept) {
        if (runner.kept == nullptr) {
          runner.kept = MapBuffer(kWorkBufferBytes);
        } else if (fault_kept) {
          Prefault(runner.kept, kWorkBufferBytes);
        }
        memory = runner.kept;
        if (memory != nullptr) {
          Wipe(runner.team, threads, memory, wipe_from, wipe_to);
        }
      } else {
        memory = MapBuffer(need);
      }
      job.run(runner.team, memory, threads);
      job.run = nullptr;  // drop what the job holds outside the lock
      if (!runner.uses_kept && memory != nullptr) munmap(memory, need);

      lock.lock();
      if (runner.uses_kept && runner.kept == nullptr) {
        runner.kept_resident = false;  // mapping failed
        runner.dirty = 0;
      }
      --running_;
      in_use_ -= need;
      runner.running = false;
      runner.uses_kept = false;
      runner.own_mapping = 0;
      // Its budget is free: a job that waited for it may start now.
      if (!queues_[0].empty() || !queues_[1].empty()) wakeAll();
    }
  }

  const GateSize size_;
  std::mutex mu_;
  // Runners waiting for work, the one that went idle last at the back.
  std::vector<Runner*> idle_;
  std::vector<std::unique_ptr<Runner>> runners_;
  std::deque<GateJob> queues_[2];
  int turn_ = 0;
  std::size_t running_ = 0;
  std::size_t wiping_ = 0;  // runners wiping a piece of their idle buffer
  std::size_t in_use_ = 0;  // budget taken by the running jobs
  std::size_t peak_ = 0;    // the most residentBytes() has been
};

// Never destroyed: hashes may still be running on other threads at exit.
Gate& TheGate() {
  static Gate* const gate = new Gate(TheGateSize());
  return *gate;
}

}  // namespace

bool SubmitToGate(GateJob job) { return TheGate().Submit(std::move(job)); }

std::size_t GateRunning() { return TheGate().Running(); }
std::size_t GateWaiting() { return TheGate().Waiting(); }
std::size_t GateResidentBytes() { return TheGate().Resident(); }
std::size_t GatePeakResidentBytes() { return TheGate().PeakResident(); }
std::size_t GateDirtyBytes() { return TheGate().Dirty(); }

}  // namespace password::internal
