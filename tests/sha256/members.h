#pragma once
// Every kernel member, with what it needs from the processor, so each test
// can run them all by forcing them one by one.

#include <ostream>

#include "sha256/sha256_lanes.h"
#include "tests/sha256/test_util.h"

// The XOP source built a second time with shift rotations (see CMake).
void sha256_transform_4way_core_xop_portable(uint32_t *state, uint32_t *sched);
void sha256d_ms_4way_xop_portable(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                                  const uint32_t *prehash);

enum needs { NEEDS_NOTHING, NEEDS_AVX, NEEDS_XOP, NEEDS_AVX2 };

inline const char *missing(needs n)
{
    switch (n) {
    case NEEDS_AVX: return have_avx() ? nullptr : "this processor has no usable AVX";
    case NEEDS_XOP: return have_xop() ? nullptr : "this processor has no XOP";
    case NEEDS_AVX2: return have_avx2() ? nullptr : "this processor has no usable AVX2";
    default: return nullptr;
    }
}

struct core_member {
    const char *name;
    int lanes;
    sha256_core_fn core;  // null for the 8-lane entry point
    needs need;
};

inline const core_member core_members[] = {
    {"sse2", 4, sha256_transform_4way_core_sse2, NEEDS_NOTHING},
    {"avx", 4, sha256_transform_4way_core_avx, NEEDS_AVX},
    {"xop", 4, sha256_transform_4way_core_xop, NEEDS_XOP},
    {"xop_portable", 4, sha256_transform_4way_core_xop_portable, NEEDS_AVX},
    {"avx2", 8, nullptr, NEEDS_AVX2},
};

inline void PrintTo(const core_member &m, std::ostream *os) { *os << m.name; }

struct ms_member {
    const char *name;
    int lanes;
    sha256d_ms_fn kernel;
    needs need;
};

inline const ms_member ms_members[] = {
    {"sse2", 4, sha256d_ms_4way_sse2, NEEDS_NOTHING},
    {"avx", 4, sha256d_ms_4way_avx, NEEDS_AVX},
    {"xop", 4, sha256d_ms_4way_xop, NEEDS_XOP},
    {"xop_portable", 4, sha256d_ms_4way_xop_portable, NEEDS_AVX},
    {"avx2", 8, sha256d_ms_8way, NEEDS_AVX2},
};

inline void PrintTo(const ms_member &m, std::ostream *os) { *os << m.name; }
