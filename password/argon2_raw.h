// Raw Argon2 tags, computed by the hash gate (hash_gate.h) with the fastest
// build of the hash core that this CPU runs (AVX-512, AVX2 or SSE2 on x86-64;
// the portable code elsewhere), its lanes on the runner's team of threads and
// its memory from the gate. The builds are the vendored reference code, with
// our own fill of the memory blocks (password/simd/) in the AVX-512 and AVX2
// ones. Hash and Verify are built on this.
#ifndef KORVO_PASSWORD_ARGON2_RAW_H_
#define KORVO_PASSWORD_ARGON2_RAW_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "password/cancel_state.h"
#include "password/gate_job.h"

namespace password::internal {

enum class Variant { kArgon2i, kArgon2id };

inline constexpr std::uint32_t kVersion10 = 0x10;
inline constexpr std::uint32_t kVersion13 = 0x13;

struct RawParams {
  Variant variant = Variant::kArgon2id;
  std::uint32_t version = kVersion13;
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
};

// What a computation reads; owned, so that it can wait in the gate's queue.
struct RawInput {
  std::string password;
  std::vector<std::uint8_t> salt;
  std::size_t tag_length = 0;
  std::vector<std::uint8_t> secret;
  std::vector<std::uint8_t> ad;
};

// The tag. The library's rejections of a parameter are the error
// "decoding failed"; anything else (memory) is an internal error with its
// own text; a full queue is password::kErrorBusy. No tag on failure.
using RawResult = base::Result<std::vector<std::uint8_t>>;

// The work memory a computation with params takes, in bytes (what the
// reference code allocates: m rounded down to whole segments, at least
// 8 KiB per lane).
[[nodiscard]] std::size_t WorkMemoryBytes(const RawParams& params);

// Computes a tag of input.tag_length bytes through the process-wide gate;
// done(result) runs on a gate thread once it is there (and must not throw).
// When the job is dropped from the queue unrun (cancel), dropped runs
// instead, on the cancelling thread. Unless kQueued, neither is called.
// cancel may be null.
[[nodiscard]] Admission ComputeTagAsync(JobClass job_class, const RawParams& params, RawInput input,
                                        std::function<void(RawResult)> done,
                                        std::function<void()> dropped = nullptr,
                                        CancelState* cancel = nullptr);

// The same, blocking until the tag is there; a full queue gives password::kErrorBusy.
[[nodiscard]] RawResult ComputeTag(const RawParams& params, std::string_view password,
                                   std::span<const std::uint8_t> salt, std::size_t tag_length,
                                   std::span<const std::uint8_t> secret = {},
                                   std::span<const std::uint8_t> ad = {},
                                   JobClass job_class = JobClass::kVerify);

// The builds this CPU can run, fastest first ("avx512", "avx2", "sse2" on
// x86-64, "portable" elsewhere), and the one in use.
[[nodiscard]] std::vector<std::string> UsableBackends();
[[nodiscard]] std::string CurrentBackend();
// Makes later computations use the named build; false (nothing changed)
// when this CPU cannot run it. For tests and benchmarks.
[[nodiscard]] bool UseBackend(std::string_view name);
// Makes later computations give each thread of the team `lanes` lanes (1
// or 2; two take turns block by block in the builds with our own fill), or,
// with 0, as many as the gate's load calls for. For tests and benchmarks.
void ForceLanesPerThread(std::uint32_t lanes);

}  // namespace password::internal

#endif  // KORVO_PASSWORD_ARGON2_RAW_H_
