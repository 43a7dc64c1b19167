#include "password/password.h"

#include <sys/random.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "password/argon2_raw.h"
#include "password/cancel_state.h"
#include "password/hash_gate.h"
#include "password/phc_string.h"

namespace password {
namespace {

using internal::RawParams;

// 65536 KiB equals kWorkBufferBytes (65536 * 1024 = 64 << 20), so such a hash fits a runner's kept
// buffer; more memory would need a separate mapping for each hash. Changes here affect new strings
// only, since verification takes its settings from the stored string.
constexpr RawParams kHashParams{
    .variant = internal::Variant::kArgon2id,
    .version = internal::kVersion13,
    .memory_kib = 65536,
    .passes = 3,
    .lanes = 4,
};
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kTagBytes = 32;

constexpr std::string_view kInternalError = "password hashing failed";

std::atomic<std::uint32_t> max_memory_kib{kDefaultVerifyLimits.max_memory_kib};
std::atomic<std::uint32_t> max_passes{kDefaultVerifyLimits.max_passes};

// getrandom may return early when interrupted by a signal.
base::Error FillRandom(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error("reading random salt: " +
                         std::error_code(errno, std::generic_category()).message());
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

// Same length by construction; the time taken does not depend on where the
// tags differ.
bool ConstantTimeEqual(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  }
  return diff == 0;
}

// Why a well-formed string is not computed, or "".
std::string PastLimits(const RawParams& params) {
  const VerifyLimits limits = CurrentVerifyLimits();
  if (params.memory_kib > limits.max_memory_kib) {
    return "argon2 string not verified: m=" + std::to_string(params.memory_kib) +
           " KiB is past the memory limit of " + std::to_string(limits.max_memory_kib) +
           " KiB (argon2maxmemory)";
  }
  if (params.passes > limits.max_passes) {
    return "argon2 string not verified: t=" + std::to_string(params.passes) +
           " is past the limit of " + std::to_string(limits.max_passes) +
           " passes (argon2maxpasses)";
  }
  return {};
}

template <class Result>
Result Refused(Refusal refusal) {
  Result result;
  result.refusal = refusal;
  result.error = refusal == Refusal::kBusy
                     ? base::Error(base::Code::kBusy, std::string(kErrorBusy))
                     : base::Error(base::Code::kCancelled, std::string(kErrorDropped));
  return result;
}

// Hands the tag's computation to the gate; finish gets the tag, done a
// refusal when nothing is computed.
template <class Result>
void Submit(internal::JobClass job_class, const RawParams& params, internal::RawInput input,
            std::function<void(internal::RawResult)> finish,
            const std::function<void(Result)>& done, const Cancellation& cancel) {
  auto dropped = [done] { done(Refused<Result>(Refusal::kDropped)); };
  switch (internal::ComputeTagAsync(job_class, params, std::move(input), std::move(finish),
                                    std::move(dropped), cancel.state().get())) {
    case internal::Admission::kQueued:
      return;
    case internal::Admission::kBusy:
      return done(Refused<Result>(Refusal::kBusy));
    case internal::Admission::kCancelled:
      return done(Refused<Result>(Refusal::kDropped));
  }
}

void HashOrThrow(std::string password, std::function<void(HashResult)>& done,
                 const Cancellation& cancel) {
  auto fields = std::make_shared<internal::PhcFields>();
  fields->params = kHashParams;
  fields->salt.resize(kSaltBytes);
  if (base::Error err = FillRandom(fields->salt.data(), fields->salt.size()); err) {
    return done(HashResult{{}, std::move(err)});
  }
  internal::RawInput input{std::move(password), fields->salt, kTagBytes, {}, {}};
  auto finish = [fields, done](internal::RawResult raw) mutable {
    if (raw.error) return done(HashResult{{}, std::move(raw.error)});
    fields->tag = std::move(raw.value);
    HashResult result;
    try {
      result.value = internal::EncodePhc(*fields);
    } catch (const std::exception&) {
      result.error = base::Error(base::Code::kInternal, std::string(kInternalError));
    }
    done(std::move(result));
  };
  Submit<HashResult>(internal::JobClass::kHash, kHashParams, std::move(input), std::move(finish),
                     done, cancel);
}

void VerifyOrThrow(std::string password, std::string_view encoded,
                   std::function<void(VerifyResult)>& done, const Cancellation& cancel) {
  internal::PhcDecodeResult decoded = internal::DecodePhc(encoded);
  if (decoded.error) return done(VerifyResult{false, std::move(decoded.error)});
  if (std::string err = PastLimits(decoded.value.params); !err.empty()) {
    return done(VerifyResult{false, base::Error(std::move(err))});
  }
  auto stored_tag = std::make_shared<std::vector<std::uint8_t>>(std::move(decoded.value.tag));
  internal::RawInput input{
      std::move(password), std::move(decoded.value.salt), stored_tag->size(), {}, {}};
  auto finish = [stored_tag, done](internal::RawResult raw) mutable {
    if (raw.error) return done(VerifyResult{false, std::move(raw.error)});
    done(VerifyResult{ConstantTimeEqual(raw.value, *stored_tag), {}});
  };
  Submit<VerifyResult>(internal::JobClass::kVerify, decoded.value.params, std::move(input),
                       std::move(finish), done, cancel);
}

// Runs an asynchronous call and waits for its result.
template <class Result, class Start>
Result Wait(Start start) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result> result;
  };
  // Shared with the callback, because the waiting thread may wake and return before the callback
  // has finished its notify_one.
  auto waiter = std::make_shared<Waiter>();
  start([waiter](Result result) {
    {
      std::lock_guard lock(waiter->mu);
      waiter->result = std::move(result);
    }
    waiter->cv.notify_one();
  });
  // Locked only after start has returned: a malformed string or a full queue runs the callback on
  // this very thread, which would otherwise block on its own mutex. The predicate covers a result
  // that is already there.
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->result.has_value(); });
  return std::move(*waiter->result);
}

}  // namespace

void SetVerifyLimits(const VerifyLimits& limits) {
  max_memory_kib.store(limits.max_memory_kib);
  max_passes.store(limits.max_passes);
}

std::string SetVerifyLimitsFromText(std::string_view max_memory_kib, std::string_view max_passes) {
  VerifyLimits limits = kDefaultVerifyLimits;
  std::string problems;
  auto read = [&](std::string_view text, const char* key, std::uint32_t& out) {
    if (text.empty()) return;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
      if (!problems.empty()) problems += "; ";
      problems += std::string(key) + " \"" + std::string(text) +
                  "\" is not a number from 1 to 4294967295, the default " + std::to_string(out) +
                  " applies";
      return;
    }
    out = value;
  };
  read(max_memory_kib, "argon2maxmemory", limits.max_memory_kib);
  read(max_passes, "argon2maxpasses", limits.max_passes);
  SetVerifyLimits(limits);
  return problems;
}

VerifyLimits CurrentVerifyLimits() {
  return VerifyLimits{max_memory_kib.load(), max_passes.load()};
}

void HashAsync(std::string password, std::function<void(HashResult)> done,
               const Cancellation& cancel) {
  try {
    HashOrThrow(std::move(password), done, cancel);
  } catch (const std::exception&) {  // allocation failure before queueing
    done(HashResult{{}, base::Error(base::Code::kInternal, std::string(kInternalError))});
  }
}

void VerifyAsync(std::string password, std::string_view encoded,
                 std::function<void(VerifyResult)> done, const Cancellation& cancel) {
  try {
    VerifyOrThrow(std::move(password), encoded, done, cancel);
  } catch (const std::exception&) {
    done(VerifyResult{false, base::Error(base::Code::kInternal, std::string(kInternalError))});
  }
}

HashResult Hash(std::string_view password) {
  return Wait<HashResult>([&](std::function<void(HashResult)> done) {
    HashAsync(std::string(password), std::move(done));
  });
}

VerifyResult Verify(std::string_view password, std::string_view encoded) {
  return Wait<VerifyResult>([&](std::function<void(VerifyResult)> done) {
    VerifyAsync(std::string(password), encoded, std::move(done));
  });
}

std::size_t HashesRunning() { return internal::GateRunning(); }
std::size_t HashesWaiting() { return internal::GateWaiting(); }

}  // namespace password
