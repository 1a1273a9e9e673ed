#pragma once
// 256-bit lane operations for the 8-lane AVX2 kernels; the same names as
// simd_128.h, so the kernel bodies are shared.

#include <immintrin.h>
#include <stdint.h>

#include "sha256/sha256_lanes.h"

#ifndef ALWAYS_INLINE
#define ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace {

constexpr int N = 8;
typedef __m256i vec;

const uint32_t *const lane_k = sha256_8k;
const uint32_t *const lane_pre17 = sha256d_8preext2_17;
const uint32_t *const lane_pre23 = sha256d_8preext2_23;
const uint32_t *const lane_pre24 = sha256d_8preext2_24;
const uint32_t *const lane_pre30 = sha256d_8preext2_30;

ALWAYS_INLINE vec load(const uint32_t *p) { return _mm256_load_si256((const vec *)p); }
ALWAYS_INLINE vec loadu(const uint32_t *p) { return _mm256_loadu_si256((const vec *)p); }
ALWAYS_INLINE void store(uint32_t *p, vec v) { _mm256_store_si256((vec *)p, v); }
ALWAYS_INLINE void storeu(uint32_t *p, vec v) { _mm256_storeu_si256((vec *)p, v); }
ALWAYS_INLINE vec set1(uint32_t x) { return _mm256_set1_epi32((int)x); }
ALWAYS_INLINE vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
ALWAYS_INLINE vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
ALWAYS_INLINE vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
ALWAYS_INLINE vec andnot(vec a, vec b) { return _mm256_andnot_si256(a, b); }  // ~a & b
template <int n> ALWAYS_INLINE vec shr(vec x) { return _mm256_srli_epi32(x, n); }
template <int n> ALWAYS_INLINE vec shl(vec x) { return _mm256_slli_epi32(x, n); }
template <int n> ALWAYS_INLINE vec rotr(vec x) { return xor_(shr<n>(x), shl<32 - n>(x)); }

}  // namespace
