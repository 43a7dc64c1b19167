/* Built once per CPU target, with the vendored sources' names prefixed by
 * the build (password/CMakeLists.txt), so these refer to this target's copy. */
#include "password/argon2_backend.h"

extern int FLAG_clear_internal_memory;

const korvo_argon2_backend KORVO_ARGON2_BACKEND = {
    validate_inputs, initialize, fill_segment, finalize,
    &FLAG_clear_internal_memory};
