// scrypt_core_6way_avx2: six lanes as three woven lane pairs, one row of two
// lanes per 256-bit register (even lane low, odd lane high). Pair p's table
// entry i is at V + 768 i + 256 p; each lane of a pair follows its own index
// in the second loop, so its rows are read as two 128-bit halves.

#include <immintrin.h>
#include <stddef.h>

#include "scrypt/romix.h"

namespace {

using vec = __m256i;
constexpr size_t ROW_BYTES = 32;
struct index_t {
    uint32_t even, odd;
};

inline vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
inline vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }

template <int N>
inline vec rotl(vec v)
{
    return _mm256_xor_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}

template <int K>
inline vec rotate_words(vec v)
{
    static_assert(K >= 1 && K <= 3);
    if constexpr (K == 1) return _mm256_shuffle_epi32(v, 0x93);
    else if constexpr (K == 2) return _mm256_shuffle_epi32(v, 0x4e);
    else return _mm256_shuffle_epi32(v, 0x39);
}

inline void store_row(unsigned char *p, vec v) { _mm256_store_si256(reinterpret_cast<vec *>(p), v); }

inline vec gather_row(const uint32_t *half, int pair, const int (&w)[4])
{
    const uint32_t *e = half + 64 * pair;
    const uint32_t *o = e + 32;
    return _mm256_set_epi32(int(o[w[3]]), int(o[w[2]]), int(o[w[1]]), int(o[w[0]]),
                            int(e[w[3]]), int(e[w[2]]), int(e[w[1]]), int(e[w[0]]));
}

inline void scatter_row(uint32_t *half, int pair, const int (&w)[4], vec v)
{
    alignas(32) uint32_t words[8];
    _mm256_store_si256(reinterpret_cast<vec *>(words), v);
    uint32_t *e = half + 64 * pair;
    uint32_t *o = e + 32;
    for (int p = 0; p < 4; ++p) {
        e[w[p]] = words[p];
        o[w[p]] = words[4 + p];
    }
}

inline index_t table_index(vec b1_row0)
{
    return {uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(b1_row0))) & 1023,
            uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(b1_row0, 1))) & 1023};
}

inline vec load_entry_row(const unsigned char *V, size_t stride, index_t j, int pair, int row)
{
    size_t at = pair * 8 * ROW_BYTES + row * ROW_BYTES;
    __m128i even = _mm_load_si128(reinterpret_cast<const __m128i *>(V + j.even * stride + at));
    __m128i odd = _mm_load_si128(reinterpret_cast<const __m128i *>(V + j.odd * stride + at + 16));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(even), odd, 1);
}

#include "scrypt/romix_body.h"

}  // namespace

void scrypt_core_6way_avx2(uint32_t *X, uint32_t *V) { romix<3>(X, V); }
