// Work memory for hashes: mappings made ready before a hash needs them, and
// the wiping of what a hash leaves there.
#ifndef KORVO_PASSWORD_WORK_BUFFER_H_
#define KORVO_PASSWORD_WORK_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "password/lane_team.h"

namespace password::internal {

// Mappings are aligned to, and larger jobs' memory rounded up to, this.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

[[nodiscard]] inline constexpr std::size_t RoundUp(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

// A private anonymous mapping of bytes, 2 MiB aligned and with its pages
// faulted in; nullptr when it cannot be mapped. Give it back with
// UnmapWorkBuffer(buffer, bytes).
[[nodiscard]] std::uint8_t* MapWorkBuffer(std::size_t bytes);
void UnmapWorkBuffer(std::uint8_t* buffer, std::size_t bytes);

// Faults the pages of buffer in again (after DropPages).
void Prefault(std::uint8_t* buffer, std::size_t bytes);

// Gives the pages back to the kernel; the mapping stays and reads as zeros.
void DropPages(std::uint8_t* buffer, std::size_t bytes);

// Wipes bytes [begin, end) of memory in slices over `threads` threads of
// team (at least one).
void WipeOnTeam(LaneTeam& team, std::uint32_t threads, std::uint8_t* memory, std::size_t begin,
                std::size_t end);

// Wipes bytes [begin, end) of memory on the calling thread.
void WipeHere(std::uint8_t* memory, std::size_t begin, std::size_t end);

}  // namespace password::internal

#endif  // KORVO_PASSWORD_WORK_BUFFER_H_
