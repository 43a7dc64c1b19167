#include "password/password.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "password/argon2_raw.h"
#include "password/hash_gate.h"
#include "password/phc_string.h"

namespace password {
namespace {

using internal::RawParams;

constexpr RawParams kHashParams{
    .variant = internal::Variant::kArgon2id,
    .version = internal::kVersion13,
    .memory_kib = 65536,
    .passes = 3,
    .lanes = 4,
};
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kTagBytes = 32;

// What a stored string may ask for. Memory and lanes are bounded by the work
// buffer and the encoding; passes so that one row cannot hold a gate slot
// for much longer than a normal hash (16 passes: about five times as long).
constexpr std::uint32_t kMaxVerifyMemoryKib =
    static_cast<std::uint32_t>(internal::kWorkBufferBytes / 1024);
constexpr std::uint32_t kMaxVerifyPasses = 16;

constexpr std::string_view kInternalError = "password hashing failed";

// getrandom may return early when interrupted by a signal.
base::Error FillRandom(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error(
          "reading random salt: " +
          std::error_code(errno, std::generic_category()).message());
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

// Same length by construction; the time taken does not depend on where the
// tags differ.
bool ConstantTimeEqual(const std::vector<std::uint8_t>& a,
                       const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  }
  return diff == 0;
}

HashResult HashOrThrow(std::string_view password) {
  HashResult result;
  internal::PhcFields fields;
  fields.params = kHashParams;
  fields.salt.resize(kSaltBytes);
  result.error = FillRandom(fields.salt.data(), fields.salt.size());
  if (result.error) return result;
  internal::RawResult raw =
      internal::ComputeTag(kHashParams, password, fields.salt, kTagBytes);
  if (raw.error) {
    result.error = std::move(raw.error);
    return result;
  }
  fields.tag = std::move(raw.value);
  result.value = internal::EncodePhc(fields);
  return result;
}

VerifyResult VerifyOrThrow(std::string_view password,
                           std::string_view encoded) {
  VerifyResult result;
  internal::PhcDecodeResult decoded = internal::DecodePhc(encoded);
  if (decoded.error) {
    result.error = std::move(decoded.error);
    return result;
  }
  const internal::PhcFields& stored = decoded.value;
  if (stored.params.memory_kib > kMaxVerifyMemoryKib ||
      stored.params.passes > kMaxVerifyPasses) {
    result.error = base::Error(std::string(kErrorDecodingFailed));
    return result;
  }
  internal::RawResult raw = internal::ComputeTag(
      stored.params, password, stored.salt, stored.tag.size());
  if (raw.error) {
    result.error = std::move(raw.error);
    return result;
  }
  result.value = ConstantTimeEqual(raw.value, stored.tag);
  return result;
}

}  // namespace

HashResult Hash(std::string_view password) {
  try {
    return HashOrThrow(password);
  } catch (const std::exception&) {  // allocation failure
    return HashResult{{}, base::Error(std::string(kInternalError))};
  }
}

VerifyResult Verify(std::string_view password, std::string_view encoded) {
  try {
    return VerifyOrThrow(password, encoded);
  } catch (const std::exception&) {
    return VerifyResult{false, base::Error(std::string(kInternalError))};
  }
}

}  // namespace password
