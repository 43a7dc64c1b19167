// The threads that compute the lanes of one hash: a team that lives as long
// as its runner, so that a hash never waits for threads to start.
#ifndef KORVO_PASSWORD_LANE_TEAM_H_
#define KORVO_PASSWORD_LANE_TEAM_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace password::internal {

// A persistent team of threads.
class LaneTeam {
 public:
  virtual ~LaneTeam() = default;
  // Calls fn(arg, i) once for every i in [0, count), spread over
  // min(count, size()) threads of the team (the calling thread included),
  // and returns when all calls are done.
  virtual void Run(std::uint32_t count, void (*fn)(void* arg, std::uint32_t i), void* arg) = 0;
  virtual std::uint32_t size() const = 0;
};

// The calling thread plus size - 1 helpers, joined by the destructor. A run
// wakes only the helpers it has work for; between runs they spin briefly (a
// slice of a hash ends within microseconds of the others, far sooner than a
// sleeping thread wakes), then sleep. One caller at a time.
class ThreadTeam final : public LaneTeam {
 public:
  explicit ThreadTeam(std::uint32_t size);
  ~ThreadTeam() override;
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  void Run(std::uint32_t count, void (*fn)(void*, std::uint32_t), void* arg) override;
  std::uint32_t size() const override { return size_; }

 private:
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> go{0};  // counts the runs given to the helper
  };

  void work();
  void helperLoop(Slot& slot);

  const std::uint32_t size_;
  const std::unique_ptr<Slot[]> slots_;  // [0] unused: the caller's own
  // Written by the caller before it releases the helpers, read after.
  std::uint32_t count_ = 0;
  void (*fn_)(void*, std::uint32_t) = nullptr;
  void* arg_ = nullptr;
  std::atomic<std::uint32_t> next_{0};
  std::atomic<std::uint32_t> pending_{0};  // helpers still in this run
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace password::internal

#endif  // KORVO_PASSWORD_LANE_TEAM_H_
