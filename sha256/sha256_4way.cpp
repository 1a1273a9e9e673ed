// The 4-lane entry points. Baseline x86-64 code: SSE2 is always there.
#include <emmintrin.h>
#include <string.h>

#include "sha256/sha256.h"
#include "sha256/sha256_lanes.h"

void sha256_init_4way(uint32_t *state)
{
    memcpy(state, sha256_4h, sizeof sha256_4h);
}

static inline __m128i bswap_words(__m128i x)
{
    x = _mm_or_si128(_mm_slli_epi32(x, 16), _mm_srli_epi32(x, 16));
    const __m128i m = _mm_set1_epi32(0x00ff00ff);
    return _mm_or_si128(_mm_slli_epi32(_mm_and_si128(x, m), 8),
                        _mm_and_si128(_mm_srli_epi32(x, 8), m));
}

void sha256_transform_4way(uint32_t *state, const uint32_t *block, int swap)
{
    alignas(128) uint32_t W[64 * 4];
    const __m128i *src = (const __m128i *)block;
    __m128i *dst = (__m128i *)W;

    if (swap) {
        for (int i = 0; i < 16; i++)
            _mm_store_si128(dst + i, bswap_words(_mm_loadu_si128(src + i)));
    } else {
        for (int i = 0; i < 16; i++)
            _mm_store_si128(dst + i, _mm_loadu_si128(src + i));
    }
    sha256_transform_4way_core_addr.load(std::memory_order_relaxed)(state, W);
}
