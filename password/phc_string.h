// The encoded hash string of the Argon2 reference implementation:
//   "$argon2" variant ["$v=" version] "$m=" memory ",t=" passes ",p=" lanes
//   "$" base64(salt) "$" base64(tag)
// Base64 is the standard alphabet without "=" padding; unused trailing bits
// must be zero. Decimals are unsigned 32-bit numbers without leading zeros.
#ifndef KORVO_PASSWORD_PHC_STRING_H_
#define KORVO_PASSWORD_PHC_STRING_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "password/argon2_raw.h"

namespace password::internal {

struct PhcFields {
  RawParams params;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> tag;
};

// Writes fields as "$argon2id$v=19$m=...,t=...,p=...$salt$tag" (always with
// the version field).
[[nodiscard]] std::string EncodePhc(const PhcFields& fields);

// The fields. The error is "there is no such version of argon2" (no
// "$argon2" prefix, or a variant other than "id" and "i") or "decoding
// failed" (any other fault of the grammar above; a version other than 16 or
// 19; memory, passes or lanes zero; more than 255 lanes; memory below 8 KiB
// per lane; a salt under 8 or a tag under 4 bytes).
using PhcDecodeResult = base::Result<PhcFields>;

// A missing "$v=" field means version 16 (0x10), as in the reference decoder.
[[nodiscard]] PhcDecodeResult DecodePhc(std::string_view encoded);

// Standard alphabet, no padding.
[[nodiscard]] std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict inverse of Base64Encode; nullopt on any other text.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace password::internal

#endif  // KORVO_PASSWORD_PHC_STRING_H_
