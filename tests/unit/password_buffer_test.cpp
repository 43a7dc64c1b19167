// Work buffers: aligned, zeroed and writable mappings; wiping exactly the
// range asked for, on a team or on one thread; pages given back read zeros.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "password/lane_team.h"
#include "password/work_buffer.h"

namespace password::internal {
namespace {

constexpr std::size_t kBytes = std::size_t{5} << 20;

bool AllAre(const std::uint8_t* from, const std::uint8_t* to, std::uint8_t value) {
  return std::all_of(from, to, [value](std::uint8_t b) { return b == value; });
}

TEST(WorkBufferTest, MappingIsAlignedZeroedAndWritable) {
  std::uint8_t* buffer = MapWorkBuffer(kBytes);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % kHugePageBytes, 0u);
  EXPECT_TRUE(AllAre(buffer, buffer + kBytes, 0));
  std::memset(buffer, 0xA5, kBytes);
  UnmapWorkBuffer(buffer, kBytes);
}

TEST(WorkBufferTest, WipesExactlyTheRange) {
  ThreadTeam team(4);
  std::uint8_t* buffer = MapWorkBuffer(kBytes);
  ASSERT_NE(buffer, nullptr);
  struct Case {
    std::uint32_t threads;  // 0: on the calling thread alone
    std::size_t begin, end;
  };
  const Case cases[] = {
      {0, 100, 3 << 20}, {1, 0, kBytes}, {3, 7, kBytes - 9}, {4, 4096, 4097}, {4, 50, 50}};
  for (const Case& c : cases) {
    std::memset(buffer, 0x5A, kBytes);
    if (c.threads == 0) {
      WipeHere(buffer, c.begin, c.end);
    } else {
      WipeOnTeam(team, c.threads, buffer, c.begin, c.end);
    }
    EXPECT_TRUE(AllAre(buffer, buffer + c.begin, 0x5A)) << c.begin;
    EXPECT_TRUE(AllAre(buffer + c.begin, buffer + c.end, 0)) << c.begin;
    EXPECT_TRUE(AllAre(buffer + c.end, buffer + kBytes, 0x5A)) << c.end;
  }
  UnmapWorkBuffer(buffer, kBytes);
}

TEST(WorkBufferTest, DroppedPagesReadZerosAndFaultInAgain) {
  std::uint8_t* buffer = MapWorkBuffer(kBytes);
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer, 0x33, kBytes);
  DropPages(buffer, kBytes);
  EXPECT_TRUE(AllAre(buffer, buffer + kBytes, 0));
  Prefault(buffer, kBytes);
  buffer[kBytes - 1] = 1;
  EXPECT_EQ(buffer[kBytes - 1], 1);
  UnmapWorkBuffer(buffer, kBytes);
}

TEST(WorkBufferTest, RoundUp) {
  EXPECT_EQ(RoundUp(0, kHugePageBytes), 0u);
  EXPECT_EQ(RoundUp(1, kHugePageBytes), kHugePageBytes);
  EXPECT_EQ(RoundUp(kHugePageBytes, kHugePageBytes), kHugePageBytes);
  EXPECT_EQ(RoundUp(kHugePageBytes + 1, kHugePageBytes), 2 * kHugePageBytes);
}

}  // namespace
}  // namespace password::internal
