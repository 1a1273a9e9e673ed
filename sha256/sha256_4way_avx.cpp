// 4-lane AVX members: the same code as SSE2 in three-operand form, with
// the compression fully unrolled.
#include "sha256/simd_128.h"
#include "sha256/sha256_lanes_body.h"

void sha256_transform_4way_core_avx(uint32_t *state, uint32_t *sched)
{
    transform_core_unrolled(state, sched);
}

void sha256d_ms_4way_avx(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                         const uint32_t *prehash)
{
    ms_kernel(hash, data, midstate, prehash);
}
