// Sizing of the hash gate from the machine it runs on.
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "password/hash_gate.h"

namespace password::internal {
namespace {

// Work buffers may take at most this share of the available memory.
constexpr std::uint64_t kMemoryShareDivisor = 4;

std::size_t UsableCores() {
  // The affinity mask, not the machine's core count: containers and taskset
  // narrow it.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::uint64_t> ReadNumber(const char* path) {
  std::ifstream in(path);
  std::uint64_t value = 0;
  if (in >> value) return value;
  return std::nullopt;  // absent, or "max"
}

std::optional<std::uint64_t> MemAvailableBytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

// What the cgroup still allows, when the process runs under a memory limit.
std::optional<std::uint64_t> CgroupHeadroomBytes() {
  auto limit = ReadNumber("/sys/fs/cgroup/memory.max");
  auto usage = ReadNumber("/sys/fs/cgroup/memory.current");
  if (!limit) {
    limit = ReadNumber("/sys/fs/cgroup/memory/memory.limit_in_bytes");
    usage = ReadNumber("/sys/fs/cgroup/memory/memory.usage_in_bytes");
  }
  if (!limit) return std::nullopt;
  const std::uint64_t used = usage.value_or(0);
  return *limit > used ? *limit - used : 0;
}

GateSize ComputeSize() {
  const std::size_t cores = UsableCores();
  GateSize size;
  size.threads_per_runner =
      static_cast<std::uint32_t>(std::min<std::size_t>(kThreadsPerHash, cores));
  // A hash alone takes a whole team; under load each takes half of one, so
  // runners times half a team is about the number of cores, and as many as
  // have a core for every thread of a team take the whole of it.
  const std::uint32_t half = std::max<std::uint32_t>(1, size.threads_per_runner / 2);
  const std::size_t by_cpu = std::max<std::size_t>(1, cores / half);
  size.wide_hashes = std::max<std::size_t>(1, cores / size.threads_per_runner);
  std::size_t by_memory = by_cpu;
  std::optional<std::uint64_t> memory = MemAvailableBytes();
  if (auto headroom = CgroupHeadroomBytes()) {
    memory = memory ? std::min(*memory, *headroom) : *headroom;
  }
  if (memory) {
    by_memory = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, *memory / (kMemoryShareDivisor * kWorkBufferBytes)));
  }
  // The budget is one work buffer per runner: the hash memory a full gate of
  // usual hashes holds.
  size.runners = std::min(by_cpu, by_memory);
  size.memory_budget_bytes = size.runners * kWorkBufferBytes;
  return size;
}

}  // namespace

GateSize TheGateSize() {
  static const GateSize size = ComputeSize();
  return size;
}

}  // namespace password::internal
