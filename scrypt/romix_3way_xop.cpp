// scrypt_core_3way_xop: three lanes in lock step, AVX with the XOP rotate.
// A test-only build defines KORVALD_PORTABLE_XOP_ROTATE: the rotate becomes
// shifts and the member is renamed, so the rest of this file can be tested on
// processors without XOP.

#include <immintrin.h>
#include <stddef.h>
#ifndef KORVALD_PORTABLE_XOP_ROTATE
#include <x86intrin.h>
#endif

#include "scrypt/romix.h"

#ifdef KORVALD_PORTABLE_XOP_ROTATE
#define XOP_MEMBER scrypt_core_3way_xop_portable
void XOP_MEMBER(uint32_t *X, uint32_t *V);
#else
#define XOP_MEMBER scrypt_core_3way_xop
#endif

namespace {

template <int N>
inline __m128i rotl(__m128i v)
{
#ifdef KORVALD_PORTABLE_XOP_ROTATE
    return _mm_xor_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
#else
    return _mm_roti_epi32(v, N);
#endif
}

#include "scrypt/romix_rows128.h"
#include "scrypt/romix_body.h"

}  // namespace

void XOP_MEMBER(uint32_t *X, uint32_t *V) { romix<3>(X, V); }
