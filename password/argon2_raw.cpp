#include "password/argon2_raw.h"

#include <argon2.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "password/hash_gate.h"
#include "password/password.h"

namespace password::internal {
namespace {

// libargon2's allocation callbacks carry no user data, and it calls them on
// the thread that called argon2_ctx; so the slot's buffer is handed over
// through a thread-local.
thread_local std::uint8_t* tls_buffer = nullptr;
thread_local bool tls_buffer_taken = false;

int AllocateFromSlot(std::uint8_t** memory, std::size_t bytes) {
  // libargon2 ignores the return value and checks *memory for nullptr.
  if (tls_buffer == nullptr || tls_buffer_taken || bytes > kWorkBufferBytes) {
    *memory = nullptr;
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  tls_buffer_taken = true;
  *memory = tls_buffer;
  return ARGON2_OK;
}

void ReturnToSlot(std::uint8_t* memory, std::size_t /*bytes*/) {
  if (memory == tls_buffer) tls_buffer_taken = false;
}

// Also clears the thread-local when libargon2 returns early without freeing.
class ThreadBufferScope {
 public:
  explicit ThreadBufferScope(std::uint8_t* buffer) {
    tls_buffer = buffer;
    tls_buffer_taken = false;
  }
  ThreadBufferScope(const ThreadBufferScope&) = delete;
  ThreadBufferScope& operator=(const ThreadBufferScope&) = delete;
  ~ThreadBufferScope() {
    tls_buffer = nullptr;
    tls_buffer_taken = false;
  }
};

std::string ErrorText(int code) {
  switch (code) {
    case ARGON2_OK:
      return {};
    case ARGON2_INCORRECT_TYPE:
      return std::string(kErrorNoSuchVersion);
    case ARGON2_OUTPUT_TOO_SHORT:
    case ARGON2_OUTPUT_TOO_LONG:
    case ARGON2_SALT_TOO_SHORT:
    case ARGON2_SALT_TOO_LONG:
    case ARGON2_TIME_TOO_SMALL:
    case ARGON2_TIME_TOO_LARGE:
    case ARGON2_MEMORY_TOO_LITTLE:
    case ARGON2_MEMORY_TOO_MUCH:
    case ARGON2_LANES_TOO_FEW:
    case ARGON2_LANES_TOO_MANY:
    case ARGON2_INCORRECT_PARAMETER:
    case ARGON2_DECODING_FAIL:
    case ARGON2_DECODING_LENGTH_FAIL:
      return std::string(kErrorDecodingFailed);
    default:
      return std::string("argon2 internal error: ") +
             argon2_error_message(code);
  }
}

// The tag does not depend on the thread count. libargon2 starts a thread per
// lane for every slice of every pass, which only pays when a lane's memory
// is large; and more than four threads would let one hash take more of the
// machine than ours do.
std::uint32_t ThreadsFor(const RawParams& params) {
  constexpr std::uint32_t kMinKibPerThreadedLane = 1024;
  if (params.lanes == 0 ||
      params.memory_kib / params.lanes < kMinKibPerThreadedLane) {
    return 1;
  }
  return std::min(params.lanes, kMaxThreadsPerHash);
}

bool FitsU32(std::size_t n) {
  return n <= std::numeric_limits<std::uint32_t>::max();
}

// libargon2 takes non-const pointers; without the clear flags it only reads
// the inputs.
std::uint8_t* Mutable(const void* p) {
  return static_cast<std::uint8_t*>(const_cast<void*>(p));
}

}  // namespace

RawResult ComputeTag(const RawParams& params, std::string_view password,
                     std::span<const std::uint8_t> salt,
                     std::size_t tag_length,
                     std::span<const std::uint8_t> secret,
                     std::span<const std::uint8_t> ad) {
  RawResult result;
  if (!FitsU32(password.size()) || !FitsU32(secret.size()) ||
      !FitsU32(ad.size())) {
    result.error = base::Error(ErrorText(ARGON2_PWD_TOO_LONG));
    return result;
  }
  if (!FitsU32(salt.size()) || !FitsU32(tag_length)) {
    result.error = base::Error(std::string(kErrorDecodingFailed));
    return result;
  }
  result.value.resize(tag_length);

  argon2_context ctx{};
  ctx.out = result.value.data();
  ctx.outlen = static_cast<std::uint32_t>(tag_length);
  ctx.pwd = Mutable(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = Mutable(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = Mutable(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = Mutable(ad.data());
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = params.passes;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = ThreadsFor(params);
  ctx.version = params.version;
  ctx.allocate_cbk = AllocateFromSlot;
  ctx.free_cbk = ReturnToSlot;
  ctx.flags = ARGON2_DEFAULT_FLAGS;

  const argon2_type type =
      params.variant == Variant::kArgon2i ? Argon2_i : Argon2_id;

  HashSlot slot = HashSlot::Acquire();
  if (slot.buffer() == nullptr) {
    result.value.clear();
    result.error = base::Error(ErrorText(ARGON2_MEMORY_ALLOCATION_ERROR));
    return result;
  }
  int code;
  {
    ThreadBufferScope scope(slot.buffer());
    code = argon2_ctx(&ctx, type);
  }
  if (code != ARGON2_OK) {
    result.value.clear();
    result.error = base::Error(ErrorText(code));
  }
  return result;
}

}  // namespace password::internal
