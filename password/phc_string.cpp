#include "password/phc_string.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "password/password.h"

namespace password::internal {
namespace {

// A character's position is its 6-bit value; Sextet must stay the exact inverse. There is no '=',
// so padded text is refused.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reference implementation's own lower bounds, checked here so that a
// string it would refuse is refused by the decoder too.
constexpr std::uint32_t kMaxLanes = 255;
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::size_t kMinTagBytes = 4;
constexpr std::uint32_t kMinKibPerLane = 8;

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads from the front of the text it is given.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // Consumes nothing on a mismatch, which lets DecodePhc try an optional field and go on from the
  // same place.
  bool Literal(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }

  std::optional<std::uint32_t> Decimal() {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(rest_[digits] - '0');
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
      }
      ++digits;
    }
    // "0" alone is a number; "016" is not, as in the reference decoder.
    if (digits == 0 || (digits > 1 && rest_[0] == '0')) return std::nullopt;
    rest_.remove_prefix(digits);
    return static_cast<std::uint32_t>(value);
  }

  // Up to the next '$' or the end.
  std::string_view Field() {
    // Without a '$', find gives npos and substr takes all that is left. The '$' itself stays for
    // the next Literal.
    const std::size_t end = rest_.find('$');
    const std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(field.size());
    return field;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

PhcDecodeResult Failure(std::string_view error) {
  PhcDecodeResult result;
  result.error = base::Error(std::string(error));
  return result;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up 4n/3: 16 bytes give 22 characters, 32 bytes give 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t byte : bytes) {
    acc = (acc << 8) | byte;
    bits += 8;
    // Up to 4 bits can be left from earlier bytes, so one byte may complete two characters. Older
    // bits in acc are harmless because of the mask.
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
    }
  }
  // Fills the last character with zero bits on the right: the single byte 0x4d gives 19 and then
  // 16, "TQ".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int sextet = Sextet(c);
    if (sextet < 0) return std::nullopt;
    // At most 12 bits are ever pending, so the mask drops only bits already written out.
    acc = ((acc << 6) | static_cast<std::uint32_t>(sextet)) & 0xfff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // A lone final character (6 bits) cannot end a byte string, and the bits
  // left over must be the zero padding an encoder writes.
  if (bits > 4 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string EncodePhc(const PhcFields& fields) {
  const RawParams& p = fields.params;
  std::string out = p.variant == Variant::kArgon2i ? "$argon2i" : "$argon2id";
  out += "$v=" + std::to_string(p.version);
  out += "$m=" + std::to_string(p.memory_kib);
  out += ",t=" + std::to_string(p.passes);
  out += ",p=" + std::to_string(p.lanes);
  out += "$" + Base64Encode(fields.salt);
  out += "$" + Base64Encode(fields.tag);
  return out;
}

PhcDecodeResult DecodePhc(std::string_view encoded) {
  Reader in(encoded);
  if (!in.Literal("$argon2")) return Failure(kErrorNoSuchVersion);
  PhcDecodeResult result;
  RawParams& p = result.value.params;
  const std::string_view variant = in.Field();
  if (variant == "id") {
    p.variant = Variant::kArgon2id;
  } else if (variant == "i") {
    p.variant = Variant::kArgon2i;
  } else {
    return Failure(kErrorNoSuchVersion);
  }

  p.version = kVersion10;
  if (in.Literal("$v=")) {
    const auto version = in.Decimal();
    if (!version) return Failure(kErrorDecodingFailed);
    p.version = *version;
  }
  std::optional<std::uint32_t> memory, passes, lanes;
  if (!in.Literal("$m=") || !(memory = in.Decimal()) || !in.Literal(",t=") ||
      !(passes = in.Decimal()) || !in.Literal(",p=") || !(lanes = in.Decimal()) ||
      !in.Literal("$")) {
    return Failure(kErrorDecodingFailed);
  }
  auto salt = Base64Decode(in.Field());
  if (!salt || !in.Literal("$")) return Failure(kErrorDecodingFailed);
  auto tag = Base64Decode(in.Field());
  if (!tag || !in.AtEnd()) return Failure(kErrorDecodingFailed);

  p.memory_kib = *memory;
  p.passes = *passes;
  p.lanes = *lanes;
  if ((p.version != kVersion10 && p.version != kVersion13) || p.passes == 0 || p.lanes == 0 ||
      p.lanes > kMaxLanes || p.memory_kib < kMinKibPerLane * p.lanes ||
      salt->size() < kMinSaltBytes || tag->size() < kMinTagBytes) {
    return Failure(kErrorDecodingFailed);
  }
  result.value.salt = std::move(*salt);
  result.value.tag = std::move(*tag);
  return result;
}

}  // namespace password::internal
