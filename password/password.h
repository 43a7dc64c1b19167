// Argon2id password hashing with fixed settings (v=19, m=65536 KiB, t=3,
// p=4, 32-byte tag, 16-byte salt from the OS's secure random source), and
// verification of the reference implementation's encoded strings, whatever
// their settings, within the limits below.
//
// Hashes run in the hash gate (hash_gate.h): a bounded number at once, with
// bounded memory; further callers queue, and past the queue's bound they are
// refused with kErrorBusy rather than kept waiting. A caller whose client has
// gone gives its hash up with a Cancellation: a hash still waiting is then
// never computed.
#ifndef KORVO_PASSWORD_PASSWORD_H_
#define KORVO_PASSWORD_PASSWORD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace password {

namespace internal {
struct CancelState;
}  // namespace internal

// The error texts of Verify.
inline constexpr std::string_view kErrorNoSuchVersion = "there is no such version of argon2";
inline constexpr std::string_view kErrorDecodingFailed = "decoding failed";
// The gate's queue is full: nothing was computed; try again later.
inline constexpr std::string_view kErrorBusy = "password hashing is busy";
// The hash was given up (Cancellation) before it ran: nothing was computed.
inline constexpr std::string_view kErrorDropped = "password hash given up before it ran";

// Why the gate computed nothing, for callers to branch on (the error's text
// says the same for the log).
enum class Refusal {
  kNone,     // not refused: value and error as each call documents
  kBusy,     // the queue was full (kErrorBusy)
  kDropped,  // given up while it waited (kErrorDropped)
};

// A value with its error, as base::Result, and the gate's refusal.
template <typename T>
struct [[nodiscard]] GateResult {
  T value{};
  base::Error error;
  Refusal refusal = Refusal::kNone;
};

// Lets a caller give up a hash it has handed over, e.g. because its client
// has gone. Copies share one state; thread-safe.
class Cancellation {
 public:
  Cancellation();

  // Gives the hash up. One still waiting in the gate's queue (or handed over
  // later) is dropped unrun: its done runs with Refusal::kDropped, on this
  // thread when it was waiting. One computing or done already is not
  // affected. Runs at most once; later calls do nothing.
  void Cancel() const;
  // Whether Cancel has been called.
  [[nodiscard]] bool Cancelled() const;

  const std::shared_ptr<internal::CancelState>& state() const { return state_; }

 private:
  std::shared_ptr<internal::CancelState> state_;
};

// What a stored string may cost to verify. Lanes are bounded by the string
// format (at most 255).
struct VerifyLimits {
  std::uint32_t max_memory_kib = 1048576;  // 1 GiB
  std::uint32_t max_passes = 64;
};
inline constexpr VerifyLimits kDefaultVerifyLimits{};

// Sets the limits for later calls of Verify; call it before serving.
void SetVerifyLimits(const VerifyLimits& limits);
// The same from the settings' text (decimal, 1 to 4294967295; "" keeps the
// default). A value that does not read keeps the default, and the returned
// text (else "") says so.
[[nodiscard]] std::string SetVerifyLimitsFromText(std::string_view max_memory_kib,
                                                  std::string_view max_passes);
[[nodiscard]] VerifyLimits CurrentVerifyLimits();

// The encoded string, "$argon2id$v=19$m=65536,t=3,p=4$<salt>$<tag>", 97
// characters.
using HashResult = GateResult<std::string>;

// Whether the password matches. The error is empty when the string could be
// checked. Otherwise "there is no such version of argon2" (not "$argon2", or
// a variant other than "id" and "i"), "decoding failed" (any other parse or
// base64 fault), a text naming the limit that a well-formed string passes
// (memory or passes beyond VerifyLimits), kErrorBusy or kErrorDropped (with
// their Refusal), or the text of an internal failure (memory). The value is
// false whenever the error is set.
using VerifyResult = GateResult<bool>;

// Both block until their hash is done; neither throws. A string with variant
// "i" is verified as Argon2i, a missing "$v=" field means version 16; the
// stored tag's length is the computed tag's length.
[[nodiscard]] HashResult Hash(std::string_view password);
[[nodiscard]] VerifyResult Verify(std::string_view password, std::string_view encoded);

// The same without blocking: done runs once with the result, on a thread of
// the gate (or, when nothing needs computing, such as a malformed string or
// a full queue or a cancel that came first, on the calling thread before the
// call returns; for a cancel while it waits, on the cancelling thread). done
// must not throw.
void HashAsync(std::string password, std::function<void(HashResult)> done,
               const Cancellation& cancel = Cancellation());
void VerifyAsync(std::string password, std::string_view encoded,
                 std::function<void(VerifyResult)> done,
                 const Cancellation& cancel = Cancellation());

// Hashes computing now, and hashes waiting for the gate.
[[nodiscard]] std::size_t HashesRunning();
[[nodiscard]] std::size_t HashesWaiting();
// Hashes started, and hashes given up unrun, since the process started.
[[nodiscard]] std::uint64_t HashesStarted();
[[nodiscard]] std::uint64_t HashesDropped();

}  // namespace password

#endif  // KORVO_PASSWORD_PASSWORD_H_
