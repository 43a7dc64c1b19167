#include "password/argon2_raw.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "password/argon2_backend.h"
#include "password/password.h"

namespace password::internal {
namespace {

// One build of the hash core. usable is asked at run time, because a build may be compiled in on a
// CPU that cannot execute it.
struct BackendEntry {
  const char* name;
  const korvo_argon2_backend* backend;
  bool (*usable)();
};

// Fastest first. __builtin_cpu_supports also checks that the OS saves the
// wider registers.
const BackendEntry kBackends[] = {
#if defined(KORVO_ARGON2_X86)
    {"avx512", &korvo_argon2_backend_avx512, [] { return __builtin_cpu_supports("avx512f") != 0; }},
    {"avx2", &korvo_argon2_backend_avx2, [] { return __builtin_cpu_supports("avx2") != 0; }},
    {"sse2", &korvo_argon2_backend_sse2, [] { return true; }},
#else
    {"portable", &korvo_argon2_backend_ref, [] { return true; }},
#endif
};

// Clears the wipe flag in every build, not just the chosen one, since UseBackend may switch to
// another later.
const BackendEntry* FirstUsable() {
  for (const BackendEntry& entry : kBackends) {
    // Our free callback wipes the memory on the whole team instead.
    *entry.backend->clear_memory = 0;
  }
  for (const BackendEntry& entry : kBackends) {
    if (entry.usable()) return &entry;
  }
  // The last entry of either table accepts every CPU, so the loop has already returned; this line
  // gives the function a result on all paths.
  return &kBackends[std::size(kBackends) - 1];
}

// The choice is made once, on first use, and the language makes that initialization thread-safe.
// It is atomic because UseBackend may store while other threads submit work.
std::atomic<const BackendEntry*>& Current() {
  static std::atomic<const BackendEntry*> current{FirstUsable()};
  return current;
}

// 0: as the gate says; else the forced number of lanes per thread.
std::atomic<std::uint32_t> forced_lanes_per_thread{0};

// The reference code's allocation callbacks carry no user data, and it calls
// them on the thread that runs initialize and finalize: the gate's memory
// reaches them through thread-locals.
thread_local std::uint8_t* tls_memory = nullptr;
// Size of the buffer behind tls_memory, so that Allocate can refuse a request that would run past
// its end.
thread_local std::size_t tls_capacity = 0;

int Allocate(std::uint8_t** memory, std::size_t bytes) {
  // The reference code ignores the return value and checks *memory.
  if (tls_memory == nullptr || bytes > tls_capacity) {
    *memory = nullptr;
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  *memory = tls_memory;
  // The buffer is handed out once per computation; a second request gets null instead of the same
  // memory twice.
  tls_memory = nullptr;
  return ARGON2_OK;
}

// The memory is the gate's, which wipes it (hash_gate.h).
void Release(std::uint8_t*, std::size_t) {}

// Codes that blame the parameters or their encoding share one public text. Codes not listed,
// ARGON2_PWD_TOO_LONG among them, fall to the default and keep their number.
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
    case ARGON2_MEMORY_ALLOCATION_ERROR:
      return "argon2 internal error: memory allocation failed";
    default:
      return "argon2 internal error " + std::to_string(code);
  }
}

bool FitsU32(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

// The reference code takes non-const pointers; without the clear flags it
// only reads the inputs.
std::uint8_t* Mutable(const void* p) { return static_cast<std::uint8_t*>(const_cast<void*>(p)); }

// What all items of one slice share, read-only. It lives on Compute's stack, which works because
// Run returns only when its items are done.
struct SegmentWork {
  const korvo_argon2_backend* backend;
  const argon2_instance_t* instance;
  std::uint32_t pass;
  std::uint8_t slice;
  std::uint32_t lanes_per_item;
};

void FillItem(void* arg, std::uint32_t item) {
  const auto* w = static_cast<const SegmentWork*>(arg);
  const std::uint32_t first = item * w->lanes_per_item;
  const std::uint32_t count = std::min(w->lanes_per_item, w->instance->lanes - first);
  const argon2_position_t position{w->pass, first, w->slice, 0};
  if (w->backend->fill_lanes != nullptr) {
    w->backend->fill_lanes(w->instance, position, count);
    return;
  }
  for (std::uint32_t lane = first; lane < first + count; ++lane) {
    w->backend->fill_segment(w->instance, argon2_position_t{w->pass, lane, w->slice, 0});
  }
}

// Lanes each thread takes: one while the machine has a core for every lane;
// two taking turns when the gate says fewer threads than lanes, since then
// a core computes one lane's block while the other's reference arrives.
std::uint32_t LanesPerThread(const korvo_argon2_backend& backend, std::uint32_t lanes,
                             std::uint32_t threads) {
  if (const std::uint32_t forced = forced_lanes_per_thread.load()) {
    return forced;
  }
  return backend.fill_lanes != nullptr && lanes > threads ? 2 : 1;
}

// The reference code's context for input, writing the tag into out.
argon2_context MakeContext(const RawParams& params, RawInput& input,
                           std::vector<std::uint8_t>& out) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(input.tag_length);
  ctx.pwd = Mutable(input.password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(input.password.size());
  ctx.salt = Mutable(input.salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(input.salt.size());
  ctx.secret = Mutable(input.secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(input.secret.size());
  ctx.ad = Mutable(input.ad.data());
  ctx.adlen = static_cast<std::uint32_t>(input.ad.size());
  ctx.t_cost = params.passes;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  ctx.version = params.version;
  ctx.allocate_cbk = Allocate;
  ctx.free_cbk = Release;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return ctx;
}

// What argon2_ctx makes of a validated context.
argon2_instance_t MakeInstance(const argon2_context& ctx, Variant variant) {
  std::uint32_t blocks = std::max(ctx.m_cost, 2 * ARGON2_SYNC_POINTS * ctx.lanes);
  const std::uint32_t segment = blocks / (ctx.lanes * ARGON2_SYNC_POINTS);
  blocks = segment * ctx.lanes * ARGON2_SYNC_POINTS;
  argon2_instance_t instance{};
  instance.version = ctx.version;
  instance.memory = nullptr;
  instance.passes = ctx.t_cost;
  instance.memory_blocks = blocks;
  instance.segment_length = segment;
  instance.lane_length = segment * ARGON2_SYNC_POINTS;
  instance.lanes = ctx.lanes;
  instance.threads = ctx.lanes;
  instance.type = variant == Variant::kArgon2i ? Argon2_i : Argon2_id;
  return instance;
}

// Every pass and slice, the slice's lanes spread over the team.
void FillMemory(const korvo_argon2_backend& backend, argon2_instance_t& instance, LaneTeam& team,
                std::uint32_t threads) {
  const std::uint32_t per_item = LanesPerThread(backend, instance.lanes, threads);
  const std::uint32_t items = (instance.lanes + per_item - 1) / per_item;
  for (std::uint32_t pass = 0; pass < instance.passes; ++pass) {
    for (std::uint8_t slice = 0; slice < ARGON2_SYNC_POINTS; ++slice) {
      SegmentWork work{&backend, &instance, pass, slice, per_item};
      team.Run(items, FillItem, &work);
    }
  }
}

// argon2_ctx, with the lanes of each slice on the team instead of a thread
// started per lane and slice.
RawResult Compute(const korvo_argon2_backend& backend, const RawParams& params, RawInput& input,
                  LaneTeam& team, std::uint32_t threads, std::uint8_t* memory,
                  std::size_t capacity) {
  RawResult result;
  if (!FitsU32(input.password.size()) || !FitsU32(input.secret.size()) ||
      !FitsU32(input.ad.size())) {
    result.error = base::Error(ErrorText(ARGON2_PWD_TOO_LONG));
    return result;
  }
  if (!FitsU32(input.salt.size()) || !FitsU32(input.tag_length)) {
    result.error = base::Error(std::string(kErrorDecodingFailed));
    return result;
  }
  result.value.resize(input.tag_length);
  argon2_context ctx = MakeContext(params, input, result.value);
  auto fail = [&](int code) {
    result.value.clear();
    result.error = base::Error(ErrorText(code));
    return result;
  };
  if (int code = backend.validate_inputs(&ctx); code != ARGON2_OK) {
    return fail(code);
  }
  if (memory == nullptr) return fail(ARGON2_MEMORY_ALLOCATION_ERROR);
  argon2_instance_t instance = MakeInstance(ctx, params.variant);

  tls_memory = memory;
  tls_capacity = capacity;
  struct Reset {
    ~Reset() {
      tls_memory = nullptr;
      tls_capacity = 0;
    }
  } reset;
  if (int code = backend.initialize(&instance, &ctx); code != ARGON2_OK) {
    return fail(code);
  }
  FillMemory(backend, instance, team, threads);
  backend.finalize(&ctx, &instance);
  return result;
}

}  // namespace

std::size_t WorkMemoryBytes(const RawParams& params) {
  if (params.lanes == 0) return 0;
  const std::uint64_t lanes = params.lanes;
  std::uint64_t blocks = std::max<std::uint64_t>(params.memory_kib, 2 * ARGON2_SYNC_POINTS * lanes);
  blocks = blocks / (lanes * ARGON2_SYNC_POINTS) * (lanes * ARGON2_SYNC_POINTS);
  return static_cast<std::size_t>(blocks * ARGON2_BLOCK_SIZE);
}

Admission ComputeTagAsync(JobClass job_class, const RawParams& params, RawInput input,
                          std::function<void(RawResult)> done, std::function<void()> dropped,
                          CancelState* cancel) {
  const korvo_argon2_backend* backend = Current().load()->backend;
  const std::size_t bytes = WorkMemoryBytes(params);
  GateJob job;
  job.job_class = job_class;
  job.memory_bytes = bytes;
  job.run = [backend, params, bytes, input = std::move(input), done = std::move(done)](
                LaneTeam& team, std::uint8_t* memory, std::uint32_t threads) mutable {
    RawResult result;
    try {
      result = Compute(*backend, params, input, team, threads, memory, bytes);
    } catch (const std::exception&) {  // allocation of the tag
      result = RawResult{{}, base::Error("argon2 internal error: out of memory")};
    }
    done(std::move(result));
  };
  return SubmitCancellable(std::move(job), std::move(dropped), cancel);
}

RawResult ComputeTag(const RawParams& params, std::string_view password,
                     std::span<const std::uint8_t> salt, std::size_t tag_length,
                     std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                     JobClass job_class) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<RawResult> result;
  };
  auto waiter = std::make_shared<Waiter>();
  RawInput input{std::string(password),
                 {salt.begin(), salt.end()},
                 tag_length,
                 {secret.begin(), secret.end()},
                 {ad.begin(), ad.end()}};
  const Admission queued =
      ComputeTagAsync(job_class, params, std::move(input), [waiter](RawResult result) {
        {
          std::lock_guard lock(waiter->mu);
          waiter->result = std::move(result);
        }
        waiter->cv.notify_one();
      });
  if (queued != Admission::kQueued) {
    return RawResult{{}, base::Error(base::Code::kBusy, std::string(kErrorBusy))};
  }
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->result.has_value(); });
  return std::move(*waiter->result);
}

std::vector<std::string> UsableBackends() {
  std::vector<std::string> names;
  for (const BackendEntry& entry : kBackends) {
    if (entry.usable()) names.emplace_back(entry.name);
  }
  return names;
}

std::string CurrentBackend() { return Current().load()->name; }

void ForceLanesPerThread(std::uint32_t lanes) { forced_lanes_per_thread.store(lanes); }

// An unknown name and a build this CPU cannot run are treated alike: false, with the current
// choice kept. The stored pointer stays valid because the table is static.
bool UseBackend(std::string_view name) {
  for (const BackendEntry& entry : kBackends) {
    if (entry.name == name && entry.usable()) {
      Current().store(&entry);
      return true;
    }
  }
  return false;
}

}  // namespace password::internal
