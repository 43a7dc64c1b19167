/* Built once per CPU target, with the vendored sources' names prefixed by
 * the build (password/CMakeLists.txt), so these refer to this target's copy. */
#include <stddef.h>

#include "password/argon2_backend.h"

extern int FLAG_clear_internal_memory;

#ifdef KORVO_ARGON2_FILL_LANES
/* password/simd/argon2_fill.cpp, built for the same target. */
void KORVO_ARGON2_FILL_LANES(const argon2_instance_t *instance,
                             argon2_position_t first, uint32_t count);
#define KORVO_FILL_LANES KORVO_ARGON2_FILL_LANES
#else
#define KORVO_FILL_LANES NULL
#endif

const korvo_argon2_backend KORVO_ARGON2_BACKEND = {
    validate_inputs, initialize, fill_segment, KORVO_FILL_LANES, finalize,
    &FLAG_clear_internal_memory};
