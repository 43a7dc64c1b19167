#include "password/hash_gate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace password::internal {
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// A fresh 64 MiB mapping per hash costs about a third of the hash's time in
// page faults, hence buffers faulted once and kept. Aligned to 2 MiB so that
// transparent huge pages can back them (Argon2's access pattern is TLB-bound).
std::uint8_t* MapWorkBuffer() {
  const std::size_t mapped = kWorkBufferBytes + kHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned =
      (base + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
  if (aligned > base) munmap(raw, aligned - base);
  const std::size_t tail = (base + mapped) - (aligned + kWorkBufferBytes);
  if (tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + kWorkBufferBytes), tail);
  }
  auto* buffer = reinterpret_cast<std::uint8_t*>(aligned);
  madvise(buffer, kWorkBufferBytes, MADV_HUGEPAGE);  // advice only
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
  for (std::size_t i = 0; i < kWorkBufferBytes; i += step) {
    static_cast<volatile std::uint8_t*>(buffer)[i] = 0;
  }
  return buffer;
}

class Gate {
 public:
  // Room for every buffer up front, so that Release never allocates.
  explicit Gate(std::size_t limit) : limit_(limit) { free_.reserve(limit); }

  std::uint8_t* Acquire() {
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] {
      return ticket == serving_ && (!free_.empty() || made_ < limit_);
    });
    ++serving_;
    if (!free_.empty()) {
      std::uint8_t* buffer = free_.back();
      free_.pop_back();
      lock.unlock();
      cv_.notify_all();  // the next ticket may now be served
      return buffer;
    }
    ++made_;  // reserved while mapping outside the lock
    lock.unlock();
    cv_.notify_all();
    std::uint8_t* buffer = MapWorkBuffer();
    if (buffer == nullptr) {
      {
        std::lock_guard relock(mu_);
        --made_;
      }
      cv_.notify_all();
    }
    return buffer;
  }

  void Release(std::uint8_t* buffer) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(buffer);
    }
    cv_.notify_all();
  }

  std::size_t Made() {
    std::lock_guard lock(mu_);
    return made_;
  }

 private:
  const std::size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t made_ = 0;  // buffers mapped or being mapped
  std::vector<std::uint8_t*> free_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// Never destroyed: hashes may still be running on other threads at exit.
Gate& TheGate() {
  static Gate* const gate = new Gate(HashConcurrencyLimit());
  return *gate;
}

}  // namespace

HashSlot HashSlot::Acquire() { return HashSlot(TheGate().Acquire()); }

HashSlot::HashSlot(HashSlot&& other) noexcept : buffer_(other.buffer_) {
  other.buffer_ = nullptr;
}

HashSlot& HashSlot::operator=(HashSlot&& other) noexcept {
  if (this != &other) {
    if (buffer_ != nullptr) TheGate().Release(buffer_);
    buffer_ = other.buffer_;
    other.buffer_ = nullptr;
  }
  return *this;
}

HashSlot::~HashSlot() {
  if (buffer_ != nullptr) TheGate().Release(buffer_);
}

std::size_t WorkBuffersMade() { return TheGate().Made(); }

}  // namespace password::internal
