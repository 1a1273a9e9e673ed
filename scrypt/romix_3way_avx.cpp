// scrypt_core_3way_avx: three lanes in lock step, AVX three-operand forms.

#include <immintrin.h>
#include <stddef.h>

#include "scrypt/romix.h"

namespace {

#include "scrypt/romix_rows128.h"
#include "scrypt/romix_body.h"

}  // namespace

void scrypt_core_3way_avx(uint32_t *X, uint32_t *V) { romix<3>(X, V); }
