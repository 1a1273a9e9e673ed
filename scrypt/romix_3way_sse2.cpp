// scrypt_core_3way_xmm: three lanes in lock step, SSE2.

#include <emmintrin.h>
#include <stddef.h>

#include "scrypt/romix.h"

namespace {

#include "scrypt/romix_rows128.h"
#include "scrypt/romix_body.h"

}  // namespace

void scrypt_core_3way_xmm(uint32_t *X, uint32_t *V) { romix<3>(X, V); }
