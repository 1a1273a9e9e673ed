// The lane-count chooser and the ROMix member choosers as functions of raw
// CPUID and XGETBV values.

#include <gtest/gtest.h>

#include "scrypt/romix.h"

namespace {

struct vendor {
    uint32_t ebx, edx, ecx;
};
constexpr vendor AMD = {0x68747541, 0x69746E65, 0x444D4163};    // AuthenticAMD
constexpr vendor INTEL = {0x756E6547, 0x49656E69, 0x6C65746E};  // GenuineIntel
constexpr vendor HYGON = {0x6F677948, 0x656E6975, 0x6E65476E};  // HygonGenuine

constexpr uint32_t OSXSAVE_AVX = 0x18000000, AVX_ONLY = 0x10000000, AVX2 = 0x20, XOP = 0x800;

struct machine {
    const char *name;
    vendor id;
    uint32_t leaf1_eax, leaf1_ecx, leaf7_ebx, ext_ecx;
    uint64_t xcr0;
    int lanes;                 // scrypt_best_throughput
    romix_kernel three_way;    // scrypt_core_3way's member
    romix_kernel one_way;      // scrypt_core's member
};

struct fake_cpu {
    const machine *m;
    bool xgetbv_ran = false;
};

cpuid_regs fake_cpuid(void *ctx, uint32_t leaf, uint32_t)
{
    const machine &m = *static_cast<fake_cpu *>(ctx)->m;
    switch (leaf) {
    case 0: return {0xD, m.id.ebx, m.id.ecx, m.id.edx};
    case 1: return {m.leaf1_eax, 0, m.leaf1_ecx, 0x178BFBFF};
    case 7: return {0, m.leaf7_ebx, 0, 0};
    case 0x80000001: return {0, 0, m.ext_ecx, 0};
    default: return {0, 0, 0, 0};
    }
}

uint64_t fake_xgetbv(void *ctx, uint32_t)
{
    auto *f = static_cast<fake_cpu *>(ctx);
    f->xgetbv_ran = true;
    return f->m->xcr0;
}

const romix_kernel gen = scrypt_core_gen, xmm = scrypt_core_xmm;
const romix_kernel sse2_3 = scrypt_core_3way_xmm, avx_3 = scrypt_core_3way_avx, xop_3 = scrypt_core_3way_xop;

void PrintTo(const machine &m, std::ostream *os) { *os << m.name; }

const machine machines[] = {
    // AVX2 usable: six lanes whatever the vendor.
    {"amd_zen4", AMD, 0x00A10F11, OSXSAVE_AVX, AVX2, 0, 7, 6, avx_3, gen},
    {"intel_haswell", INTEL, 0x000306C3, OSXSAVE_AVX, AVX2, 0, 7, 6, avx_3, xmm},
    {"hygon_avx2", HYGON, 0x00900F01, OSXSAVE_AVX, AVX2, 0, 7, 6, avx_3, gen},
    {"amd_ext_family_0_with_avx2", AMD, 0x00000F61, OSXSAVE_AVX, AVX2, 0, 7, 6, avx_3, gen},
    {"intel_model_1c_with_avx2", INTEL, 0x000106C2, OSXSAVE_AVX, AVX2, 0, 7, 6, avx_3, xmm},
    // AVX2 reported but not usable.
    {"avx2_xcr0_without_avx_state", AMD, 0x00800F12, OSXSAVE_AVX, AVX2, 0, 3, 3, sse2_3, gen},
    {"avx2_xcr0_without_sse_state", INTEL, 0x000306C3, OSXSAVE_AVX, AVX2, 0, 5, 3, sse2_3, xmm},
    {"avx2_without_osxsave", INTEL, 0x000306C3, AVX_ONLY, AVX2, 0, 7, 3, sse2_3, xmm},
    // The listed one-lane processors.
    {"amd_k8_ext_family_0", AMD, 0x00000F61, 0, 0, 0, 0, 1, sse2_3, gen},
    {"amd_bobcat_ext_family_5", AMD, 0x00500F20, 0x00000001, 0, 0, 0, 1, sse2_3, gen},
    {"amd_jaguar_avx_ext_family_7", AMD, 0x00700F01, OSXSAVE_AVX, 0, 0, 7, 3, avx_3, gen},
    {"intel_atom_model_1c", INTEL, 0x000106C2, 0, 0, 0, 0, 1, sse2_3, xmm},
    {"intel_atom_model_26", INTEL, 0x00020661, 0, 0, 0, 0, 1, sse2_3, xmm},
    {"intel_atom_model_36", INTEL, 0x00030661, 0, 0, 0, 0, 1, sse2_3, xmm},
    // Everything else: three lanes.
    {"amd_k10_ext_family_1", AMD, 0x00100F42, 0, 0, 0, 0, 3, sse2_3, gen},
    {"amd_bulldozer_xop", AMD, 0x00600F12, OSXSAVE_AVX, 0, XOP, 7, 3, xop_3, gen},
    {"xop_but_xcr0_lacks_avx_state", AMD, 0x00600F12, OSXSAVE_AVX, 0, XOP, 3, 3, sse2_3, gen},
    {"xop_but_no_avx", AMD, 0x00600F12, 0x08000000, 0, XOP, 7, 3, sse2_3, gen},
    {"intel_nehalem_model_1a", INTEL, 0x000106A5, 0, 0, 0, 0, 3, sse2_3, xmm},
    {"intel_sandy_bridge_avx", INTEL, 0x000206A7, OSXSAVE_AVX, 0, 0, 7, 3, avx_3, xmm},
    {"intel_family_15_model_c", INTEL, 0x00000FC0, 0, 0, 0, 0, 3, sse2_3, xmm},
    {"intel_family_6_ext_family_1_model_1c", INTEL, 0x001006C2, 0, 0, 0, 0, 3, sse2_3, xmm},
    {"intel_model_0c_without_ext_model", INTEL, 0x000006C2, 0, 0, 0, 0, 3, sse2_3, xmm},
    {"other_vendor_without_avx2", HYGON, 0x00000F61, 0, 0, 0, 0, 3, sse2_3, gen},
};

class chooser : public ::testing::TestWithParam<machine> {};

TEST_P(chooser, picks_the_lane_count_and_members)
{
    const machine &m = GetParam();
    fake_cpu f{&m};
    cpu_probe cpu{&f, fake_cpuid, fake_xgetbv};
    EXPECT_EQ(scrypt_best_throughput_on(cpu), m.lanes);
    EXPECT_EQ(scrypt_choose_core_3way(cpu), m.three_way);
    EXPECT_EQ(scrypt_choose_core(cpu), m.one_way);
    if (!(m.leaf1_ecx & 0x08000000)) {
        EXPECT_FALSE(f.xgetbv_ran) << "XGETBV executed while OSXSAVE is clear";
    }
}

INSTANTIATE_TEST_SUITE_P(machines, chooser, ::testing::ValuesIn(machines),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
