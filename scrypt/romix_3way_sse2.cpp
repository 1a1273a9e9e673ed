// scrypt_core_3way_xmm: three lanes in lock step, SSE2.

#include <emmintrin.h>
#include <stddef.h>

#include "scrypt/romix.h"

namespace {

template <int N>
inline __m128i rotl(__m128i v)
{
    return _mm_xor_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

#include "scrypt/romix_rows128.h"
#include "scrypt/romix_body.h"

}  // namespace

void scrypt_core_3way_xmm(uint32_t *X, uint32_t *V) { romix<3>(X, V); }
