#pragma once
// 128-bit lane operations for the 4-lane kernels. The including file is
// compiled for SSE2, AVX or AVX+XOP; the same intrinsics then give the
// two-operand or the three-operand encoding. Rotations are shift pairs
// unless SHA256_XOP_ROTATE is defined before inclusion.

#include <stdint.h>
#include <x86intrin.h>

#include "sha256/sha256_lanes.h"

#ifndef ALWAYS_INLINE
#define ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace {

constexpr int N = 4;
typedef __m128i vec;

const uint32_t *const lane_k = sha256_4k;
const uint32_t *const lane_pre17 = sha256d_4preext2_17;
const uint32_t *const lane_pre23 = sha256d_4preext2_23;
const uint32_t *const lane_pre24 = sha256d_4preext2_24;
const uint32_t *const lane_pre30 = sha256d_4preext2_30;

ALWAYS_INLINE vec load(const uint32_t *p) { return _mm_load_si128((const vec *)p); }
ALWAYS_INLINE vec loadu(const uint32_t *p) { return _mm_loadu_si128((const vec *)p); }
ALWAYS_INLINE void store(uint32_t *p, vec v) { _mm_store_si128((vec *)p, v); }
ALWAYS_INLINE void storeu(uint32_t *p, vec v) { _mm_storeu_si128((vec *)p, v); }
ALWAYS_INLINE vec set1(uint32_t x) { return _mm_set1_epi32((int)x); }
ALWAYS_INLINE vec add(vec a, vec b) { return _mm_add_epi32(a, b); }
ALWAYS_INLINE vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
ALWAYS_INLINE vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
ALWAYS_INLINE vec andnot(vec a, vec b) { return _mm_andnot_si128(a, b); }  // ~a & b
template <int n> ALWAYS_INLINE vec shr(vec x) { return _mm_srli_epi32(x, n); }
template <int n> ALWAYS_INLINE vec shl(vec x) { return _mm_slli_epi32(x, n); }

#ifdef SHA256_XOP_ROTATE
// The XOP rotate (left by 32 - n), written as the instruction itself. The
// XOP file is compiled for AVX, so the compiler adds no XOP instruction of
// its own choosing, and the file's portable build differs only here.
template <int n> ALWAYS_INLINE vec rotr(vec x)
{
    vec r;
    __asm__("vprotd %2, %1, %0" : "=x"(r) : "x"(x), "i"(32 - n));
    return r;
}
#else
template <int n> ALWAYS_INLINE vec rotr(vec x) { return xor_(shr<n>(x), shl<32 - n>(x)); }
#endif

}  // namespace
