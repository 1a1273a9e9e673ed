// scrypt_core_xmm: one lane, the whole block in eight SSE2 registers.

#include <emmintrin.h>
#include <stddef.h>

#include "scrypt/romix.h"

namespace {

#include "scrypt/romix_rows128.h"
#include "scrypt/romix_body.h"

}  // namespace

void scrypt_core_xmm(uint32_t *X, uint32_t *V) { romix<1>(X, V); }
