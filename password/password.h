// Argon2id password hashing with fixed settings (v=19, m=65536 KiB, t=3,
// p=4, 32-byte tag, 16-byte salt from the OS's secure random source), and
// verification of the reference implementation's encoded strings.
//
// At most a fixed number of hashes run at once (chosen from the cores and
// memory); further callers wait their turn. Work memory comes from a small
// set of pre-faulted buffers that are reused.
#ifndef KORVO_PASSWORD_PASSWORD_H_
#define KORVO_PASSWORD_PASSWORD_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace password {

// The two error texts of Verify.
inline constexpr std::string_view kErrorNoSuchVersion =
    "there is no such version of argon2";
inline constexpr std::string_view kErrorDecodingFailed = "decoding failed";

// The encoded string, "$argon2id$v=19$m=65536,t=3,p=4$<salt>$<tag>", 97
// characters.
using HashResult = base::Result<std::string>;

// Whether the password matches. The error is empty when the string could be
// checked. Otherwise "there is no such version of argon2" (not "$argon2", or
// a variant other than "id" and "i") or "decoding failed" (any other parse or
// base64 fault, or settings beyond what one work buffer holds (m > 65536),
// more than 255 lanes or more than 16 passes: such strings are not
// computed). An internal failure (memory, threads) has a text of its own.
// The value is false whenever the error is set.
using VerifyResult = base::Result<bool>;

// Both block while the limit on concurrent hashes is reached; neither throws.
// A string with variant "i" is verified as Argon2i, a missing "$v=" field
// means version 16; the stored tag's length is the computed tag's length.
[[nodiscard]] HashResult Hash(std::string_view password);
[[nodiscard]] VerifyResult Verify(std::string_view password,
                                  std::string_view encoded);

}  // namespace password

#endif  // KORVO_PASSWORD_PASSWORD_H_
