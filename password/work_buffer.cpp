#include "password/work_buffer.h"

#include <string.h>  // explicit_bzero
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace password::internal {

void Prefault(std::uint8_t* buffer, std::size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
  for (std::size_t i = 0; i < bytes; i += step) {
    static_cast<volatile std::uint8_t*>(buffer)[i] = 0;
  }
}

// A fresh mapping costs about a third of a hash's time in page faults, hence
// buffers faulted before the hash. Aligned to 2 MiB so that transparent huge
// pages can back them (Argon2's access pattern is TLB-bound).
std::uint8_t* MapWorkBuffer(std::size_t bytes) {
  const std::size_t mapped = bytes + kHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

void UnmapWorkBuffer(std::uint8_t* buffer, std::size_t bytes) {
  if (buffer != nullptr) munmap(buffer, bytes);
}

void DropPages(std::uint8_t* buffer, std::size_t bytes) {
  if (buffer != nullptr) madvise(buffer, bytes, MADV_DONTNEED);
}

void WipeHere(std::uint8_t* memory, std::size_t begin, std::size_t end) {
  if (end > begin) explicit_bzero(memory + begin, end - begin);
}

// One thread alone takes as long for a whole buffer as for a fifth of a
// hash.
void WipeOnTeam(LaneTeam& team, std::uint32_t threads, std::uint8_t* memory, std::size_t begin,
                std::size_t end) {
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
        WipeHere(p->memory, from, to);
      },
      &piece);
}

}  // namespace password::internal
