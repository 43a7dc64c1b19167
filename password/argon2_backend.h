/* The entry points of one build of the vendored Argon2 code (see
 * password/CMakeLists.txt): enough to run a hash with our own threads, one
 * segment at a time, as argon2_ctx would. Shared by C and C++. */
#ifndef KORVO_PASSWORD_ARGON2_BACKEND_H_
#define KORVO_PASSWORD_ARGON2_BACKEND_H_

#include "core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct korvo_argon2_backend {
  int (*validate_inputs)(const argon2_context* context);
  int (*initialize)(argon2_instance_t* instance, argon2_context* context);
  void (*fill_segment)(const argon2_instance_t* instance, argon2_position_t position);
  /* Our own fill (password/simd/argon2_fill.cpp), NULL where the build has
   * none: the segments of lanes first.lane to first.lane + count - 1 in
   * first.slice, two lanes taking turns block by block on the calling
   * thread. */
  void (*fill_lanes)(const argon2_instance_t* instance, argon2_position_t first, uint32_t count);
  /* Hashes the last blocks into context->out and hands the memory back
   * through context->free_cbk (wiped first while *clear_memory is set). */
  void (*finalize)(const argon2_context* context, argon2_instance_t* instance);
  int* clear_memory;
} korvo_argon2_backend;

extern const korvo_argon2_backend korvo_argon2_backend_avx512;
extern const korvo_argon2_backend korvo_argon2_backend_avx2;
extern const korvo_argon2_backend korvo_argon2_backend_sse2;
extern const korvo_argon2_backend korvo_argon2_backend_ref;

#ifdef __cplusplus
}
#endif

#endif /* KORVO_PASSWORD_ARGON2_BACKEND_H_ */
