#include <gtest/gtest.h>
#include <stdlib.h>

#include "sha256/sha256_choose.h"
#include "sha256/sha256_lanes.h"
#include "tests/sha256/test_util.h"

namespace {

constexpr uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28, XOP = 0x800, AVX2 = 0x20;

// A processor made of register values. XGETBV while OSXSAVE is clear
// would fault on real hardware, so it is recorded as a fault here.
struct fake_cpu {
    uint32_t leaf1_ecx, leaf7_ebx, ext_ecx;
    uint64_t xcr0;
    int xgetbv_calls = 0, leaf7_calls = 0;
    bool faulted = false;

    static cpuid_regs cpuid(void *ctx, uint32_t leaf, uint32_t subleaf)
    {
        auto *c = (fake_cpu *)ctx;
        cpuid_regs r = {0, 0, 0, 0};
        if (leaf == 1)
            r.ecx = c->leaf1_ecx;
        if (leaf == 7 && subleaf == 0) {
            c->leaf7_calls++;
            r.ebx = c->leaf7_ebx;
        }
        if (leaf == 0x80000001)
            r.ecx = c->ext_ecx;
        return r;
    }
    static uint64_t xgetbv(void *ctx, uint32_t xcr)
    {
        auto *c = (fake_cpu *)ctx;
        c->xgetbv_calls++;
        if (!(c->leaf1_ecx & OSXSAVE) || xcr != 0)
            c->faulted = true;
        return c->xcr0;
    }
    cpu_probe probe() { return {this, cpuid, xgetbv}; }
};

struct choose_case {
    const char *what;
    uint32_t leaf1_ecx, leaf7_ebx, ext_ecx;
    uint64_t xcr0;
    sha256_family family;
    bool eight_way;
};

const choose_case choose_cases[] = {
    {"no AVX at all", 0, 0, 0, 0, SHA256_FAMILY_SSE2, false},
    {"AVX usable", OSXSAVE | AVX, 0, 0, 6, SHA256_FAMILY_AVX, false},
    {"AVX and XOP usable", OSXSAVE | AVX, 0, XOP, 6, SHA256_FAMILY_XOP, false},
    {"AVX2 usable", OSXSAVE | AVX, AVX2, 0, 7, SHA256_FAMILY_AVX, true},
    {"XOP and AVX2 usable", OSXSAVE | AVX, AVX2, XOP, 0xe7, SHA256_FAMILY_XOP, true},
    {"XCR0 bit 2 clear", OSXSAVE | AVX, AVX2, XOP, 3, SHA256_FAMILY_SSE2, false},
    {"XCR0 bit 1 clear", OSXSAVE | AVX, AVX2, 0, 5, SHA256_FAMILY_SSE2, false},
    {"AVX without OSXSAVE", AVX, AVX2, XOP, 7, SHA256_FAMILY_SSE2, false},
    {"OSXSAVE without AVX", OSXSAVE, AVX2, XOP, 7, SHA256_FAMILY_SSE2, false},
    {"XOP without AVX", 0, 0, XOP, 7, SHA256_FAMILY_SSE2, false},
    {"AVX2 flag without AVX", OSXSAVE, AVX2, 0, 7, SHA256_FAMILY_SSE2, false},
};

TEST(Sha256Choose, DecisionTable)
{
    for (const choose_case &c : choose_cases) {
        SCOPED_TRACE(c.what);
        fake_cpu cpu{c.leaf1_ecx, c.leaf7_ebx, c.ext_ecx, c.xcr0};
        cpu_probe p = cpu.probe();
        EXPECT_EQ(sha256_choose_4way(p), c.family);
        EXPECT_EQ(cpu_avx2_test(p), c.eight_way);
        EXPECT_FALSE(cpu.faulted);
        if (!(c.leaf1_ecx & OSXSAVE)) {
            EXPECT_EQ(cpu.xgetbv_calls, 0);
        }
    }
}

TEST(Sha256Choose, EightWayTestStopsAtFirstFailure)
{
    fake_cpu no_osxsave{AVX, AVX2, 0, 7};
    cpu_probe p = no_osxsave.probe();
    EXPECT_FALSE(cpu_avx2_test(p));
    EXPECT_EQ(no_osxsave.leaf7_calls, 0);
    EXPECT_EQ(no_osxsave.xgetbv_calls, 0);

    fake_cpu no_avx2{OSXSAVE | AVX, 0, 0, 7};
    p = no_avx2.probe();
    EXPECT_FALSE(cpu_avx2_test(p));
    EXPECT_EQ(no_avx2.leaf7_calls, 1);
    EXPECT_EQ(no_avx2.xgetbv_calls, 0);
}

TEST(Sha256Choose, InstallStoresOneFamilyInBothPointers)
{
    struct {
        sha256_family family;
        sha256_core_fn core;
        sha256d_ms_fn ms;
    } rows[] = {
        {SHA256_FAMILY_SSE2, sha256_transform_4way_core_sse2, sha256d_ms_4way_sse2},
        {SHA256_FAMILY_AVX, sha256_transform_4way_core_avx, sha256d_ms_4way_avx},
        {SHA256_FAMILY_XOP, sha256_transform_4way_core_xop, sha256d_ms_4way_xop},
    };
    for (const auto &r : rows) {
        sha256_install_4way(r.family);
        EXPECT_EQ(sha256_transform_4way_core_addr.load(), r.core);
        EXPECT_EQ(sha256d_ms_4way_addr.load(), r.ms);
    }
    EXPECT_EQ(sha256_use_4way(), 1);
}

// The choosers on this processor. Under an emulator the test's caller
// names the expected outcome: KORVALD_EXPECT_SHA256 = "sse2", "avx" or
// "xop", optionally followed by "+8way".
TEST(Sha256Choose, RealProcessorMatchesExpectation)
{
    const char *want = getenv("KORVALD_EXPECT_SHA256");
    EXPECT_EQ(sha256_use_4way(), 1);
    sha256_core_fn core = sha256_transform_4way_core_addr.load();
    sha256d_ms_fn ms = sha256d_ms_4way_addr.load();
    std::string got = core == sha256_transform_4way_core_xop ? "xop"
                      : core == sha256_transform_4way_core_avx ? "avx"
                                                               : "sse2";
    if (core == sha256_transform_4way_core_xop)
        EXPECT_EQ(ms, sha256d_ms_4way_xop);
    else if (core == sha256_transform_4way_core_avx)
        EXPECT_EQ(ms, sha256d_ms_4way_avx);
    else
        EXPECT_EQ(ms, sha256d_ms_4way_sse2);
    if (sha256_use_8way())
        got += "+8way";
    // A second run installs the same pair.
    sha256_use_4way();
    EXPECT_EQ(sha256_transform_4way_core_addr.load(), core);
    EXPECT_EQ(sha256d_ms_4way_addr.load(), ms);
    if (!want)
        GTEST_SKIP() << "this processor: " << got << " (set KORVALD_EXPECT_SHA256 to check)";
    EXPECT_EQ(got, want);
}

}  // namespace
