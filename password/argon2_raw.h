// Raw Argon2 tags through the reference implementation, inside the hash gate
// (hash_gate.h) and with the gate's work buffer as the only memory the
// computation allocates. Hash and Verify are built on this.
#ifndef KORVO_PASSWORD_ARGON2_RAW_H_
#define KORVO_PASSWORD_ARGON2_RAW_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace password::internal {

enum class Variant { kArgon2i, kArgon2id };

inline constexpr std::uint32_t kVersion10 = 0x10;
inline constexpr std::uint32_t kVersion13 = 0x13;

// Lanes are computed on at most this many threads (on one thread when each
// lane's memory is small).
inline constexpr std::uint32_t kMaxThreadsPerHash = 4;

struct RawParams {
  Variant variant = Variant::kArgon2id;
  std::uint32_t version = kVersion13;
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
};

// The tag. The library's rejections of a parameter are the error
// "decoding failed", an unknown type "there is no such version of argon2";
// anything else (memory, threads) is an internal error with its own text.
// No tag on failure.
using RawResult = base::Result<std::vector<std::uint8_t>>;

// Computes a tag of tag_length bytes. Blocks while the gate is full. Settings
// needing more work memory than one gate buffer fail (internal error) rather
// than allocate.
[[nodiscard]] RawResult ComputeTag(const RawParams& params,
                                   std::string_view password,
                                   std::span<const std::uint8_t> salt,
                                   std::size_t tag_length,
                                   std::span<const std::uint8_t> secret = {},
                                   std::span<const std::uint8_t> ad = {});

}  // namespace password::internal

#endif  // KORVO_PASSWORD_ARGON2_RAW_H_
