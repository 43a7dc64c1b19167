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

// Each hash computes its four lanes on four threads.
constexpr std::size_t kThreadsPerHash = 4;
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

std::size_t ComputeLimit() {
  std::size_t limit = std::max<std::size_t>(1, UsableCores() / kThreadsPerHash);
  std::optional<std::uint64_t> memory = MemAvailableBytes();
  if (auto headroom = CgroupHeadroomBytes()) {
    memory = memory ? std::min(*memory, *headroom) : *headroom;
  }
  if (memory) {
    const std::uint64_t by_memory =
        *memory / (kMemoryShareDivisor * kWorkBufferBytes);
    limit = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(1, by_memory));
  }
  return limit;
}

}  // namespace

std::size_t HashConcurrencyLimit() {
  static const std::size_t limit = ComputeLimit();
  return limit;
}

}  // namespace password::internal
