// The Argon2 encoded-string decoder that reads the stored hashes, and its
// base64: what decodes encodes back to a string that decodes the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "password/phc_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace password::internal;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = Base64Decode(text)) {
    if (Base64Encode(*bytes) != text) __builtin_trap();
  }
  PhcDecodeResult r = DecodePhc(text);
  if (!r.error) {
    PhcDecodeResult again = DecodePhc(EncodePhc(r.value));
    if (again.error || again.value.salt != r.value.salt || again.value.tag != r.value.tag) {
      __builtin_trap();
    }
  }
  return 0;
}
