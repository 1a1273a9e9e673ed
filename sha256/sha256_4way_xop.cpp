// 4-lane XOP members: the AVX code with one rotate instruction per
// rotation. sha256_4way_xop_portable.cpp builds this file a second time
// with shift rotations (KORVALD_PORTABLE_XOP_ROTATE) under other names, so
// that the tests and the benchmark run it where XOP is absent.
#ifndef KORVALD_PORTABLE_XOP_ROTATE
#define SHA256_XOP_ROTATE
#define XOP_NAME(name) name
#else
#define XOP_NAME(name) name##_portable
#endif
#include "sha256/simd_128.h"
#include "sha256/sha256_lanes_body.h"

void XOP_NAME(sha256_transform_4way_core_xop)(uint32_t *state, uint32_t *sched)
{
    transform_core_unrolled(state, sched);
}

void XOP_NAME(sha256d_ms_4way_xop)(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                                   const uint32_t *prehash)
{
    ms_kernel(hash, data, midstate, prehash);
}
