// 8-lane AVX2 members and entry points. Callers run them only after
// sha256_use_8way returned 1.
#include "sha256/simd_256.h"
#include "sha256/sha256_lanes_body.h"
#include "sha256/sha256.h"

void sha256_transform_8way_core_avx2(uint32_t *state, uint32_t *sched)
{
    transform_core_unrolled(state, sched);
}

void sha256d_ms_8way(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                     const uint32_t *prehash)
{
    ms_kernel(hash, data, midstate, prehash);
}

void sha256_init_8way(uint32_t *state)
{
    for (int j = 0; j < 8; j++)
        storeu(state + N * j, set1(sha256_4h[4 * j]));
}

// Both flags take the same path, one byte shuffle per row: a plain copy
// loop would be turned into a call to memcpy.
void sha256_transform_8way(uint32_t *state, const uint32_t *block, int swap)
{
    alignas(128) uint32_t sched[64 * N];
    const vec bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                       3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const vec keep = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                      0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const vec order = swap ? bswap : keep;
    for (int i = 0; i < 16; i++)
        put_row(sched, i, _mm256_shuffle_epi8(loadu(block + N * i), order));
    sha256_transform_8way_core_avx2(state, sched);
}
