#include "sessions/session_key.h"

#include <sodium.h>

namespace sessions {

std::string SessionKey(std::string_view id) {
  // Once, before the first use, as libsodium asks; it cannot fail in a
  // way that affects hashing (it returns 1 when done already).
  static const int initialized = sodium_init();
  (void)initialized;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace sessions
