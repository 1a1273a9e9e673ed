// Every ROMix member and entry point, lane by lane, against the plain
// RFC 7914 ROMix of reference.h.

#include <stdlib.h>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "scrypt/romix.h"
#include "tests/scrypt/reference.h"

void scrypt_core_3way_xop_portable(uint32_t *X, uint32_t *V);  // test-only build, portable rotate

namespace {

enum class needs { nothing, avx, xop, avx2 };

struct member {
    const char *name;
    romix_kernel run;
    int lanes;
    needs isa;
};

void PrintTo(const member &m, std::ostream *os) { *os << m.name; }

const member members[] = {
    {"scrypt_core_gen", scrypt_core_gen, 1, needs::nothing},
    {"scrypt_core_xmm", scrypt_core_xmm, 1, needs::nothing},
    {"scrypt_core", scrypt_core, 1, needs::nothing},
    {"scrypt_core_3way_xmm", scrypt_core_3way_xmm, 3, needs::nothing},
    {"scrypt_core_3way_avx", scrypt_core_3way_avx, 3, needs::avx},
    {"scrypt_core_3way_xop_portable", scrypt_core_3way_xop_portable, 3, needs::avx},
    {"scrypt_core_3way_xop", scrypt_core_3way_xop, 3, needs::xop},
    {"scrypt_core_3way", scrypt_core_3way, 3, needs::nothing},
    {"scrypt_core_6way_avx2", scrypt_core_6way_avx2, 6, needs::avx2},
    {"scrypt_core_6way", scrypt_core_6way, 6, needs::avx2},
};

const char *missing(needs isa)
{
    romix_kernel three = scrypt_choose_core_3way(real_cpu);
    switch (isa) {
    case needs::avx: return three == scrypt_core_3way_xmm ? "AVX is not usable on this processor" : nullptr;
    case needs::xop: return three != scrypt_core_3way_xop ? "XOP is not usable on this processor" : nullptr;
    case needs::avx2: return scrypt_best_throughput_on(real_cpu) != 6 ? "AVX2 is not usable on this processor" : nullptr;
    default: return nullptr;
    }
}

// Six distinct inputs (lane 4 all zero) and their reference results,
// computed once for every member.
struct fixture_data {
    scrypt_block in[6];
    scrypt_block out[6];
};

const fixture_data &reference_lanes()
{
    static const fixture_data data = [] {
        fixture_data d;
        std::mt19937 rng(7914);
        for (int k = 0; k < 6; ++k) {
            d.in[k] = k == 4 ? scrypt_block{} : random_block(rng);
            d.out[k] = ref_romix(d.in[k]);
        }
        return d;
    }();
    return data;
}

struct aligned_free {
    void operator()(void *p) const { free(p); }
};

// V painted with a non-repeating pattern, so that a kernel that reads an
// entry before writing it gives wrong words.
std::unique_ptr<uint32_t, aligned_free> garbage_table(int lanes)
{
    size_t words = size_t(lanes) * 32768;
    auto *v = static_cast<uint32_t *>(aligned_alloc(64, words * 4));
    for (size_t i = 0; i < words; ++i)
        v[i] = uint32_t(i * 0x9E3779B9u) ^ 0xA5A5A5A5u;
    return std::unique_ptr<uint32_t, aligned_free>(v);
}

class romix_member : public ::testing::TestWithParam<member> {
protected:
    void SetUp() override
    {
        if (const char *why = missing(GetParam().isa))
            GTEST_SKIP() << GetParam().name << ": " << why;
    }

    // Runs the member on the given reference lanes; X starts `offset` bytes
    // past a 64-byte boundary.
    std::vector<scrypt_block> run(const std::vector<int> &lanes, uint32_t *V, size_t offset)
    {
        alignas(64) unsigned char raw[6 * 128 + 64 + 2 * 16];
        uint32_t *X = reinterpret_cast<uint32_t *>(raw + 16 + offset);
        memset(raw, 0xEE, sizeof raw);
        const fixture_data &d = reference_lanes();
        for (size_t k = 0; k < lanes.size(); ++k)
            memcpy(X + 32 * k, d.in[lanes[k]].data(), 128);
        GetParam().run(X, V);
        std::vector<scrypt_block> out(lanes.size());
        for (size_t k = 0; k < lanes.size(); ++k)
            memcpy(out[k].data(), X + 32 * k, 128);
        // Nothing outside the lanes' words is touched.
        for (size_t i = 0; i < 16 + offset; ++i)
            EXPECT_EQ(raw[i], 0xEE) << "byte " << i << " before X";
        for (size_t i = 16 + offset + 128 * lanes.size(); i < sizeof raw; ++i)
            EXPECT_EQ(raw[i], 0xEE) << "byte " << i << " after X";
        return out;
    }

    void expect_lanes(const std::vector<int> &lanes, const std::vector<scrypt_block> &out)
    {
        for (size_t k = 0; k < lanes.size(); ++k)
            EXPECT_EQ(out[k], reference_lanes().out[lanes[k]]) << GetParam().name << " lane " << k;
    }

    std::vector<int> first_lanes(int shift) const
    {
        std::vector<int> lanes(GetParam().lanes);
        for (int k = 0; k < GetParam().lanes; ++k)
            lanes[k] = (k + shift) % 6;
        return lanes;
    }
};

// Distinct inputs in every lane, V full of garbage; then the same table again
// with the inputs permuted (a lane swap or a stale entry shows here).
TEST_P(romix_member, every_lane_matches_plain_romix)
{
    auto V = garbage_table(GetParam().lanes);
    std::vector<int> lanes = first_lanes(0);
    expect_lanes(lanes, run(lanes, V.get(), 0));

    std::reverse(lanes.begin(), lanes.end());
    expect_lanes(lanes, run(lanes, V.get(), 0));
}

// Lane 4 of the fixture is the all-zero block, which must stay all zero;
// equal inputs in two lanes give equal results.
TEST_P(romix_member, zero_block_and_equal_lanes)
{
    auto V = garbage_table(GetParam().lanes);
    std::vector<int> lanes = first_lanes(4);
    if (lanes.size() > 2)
        lanes[2] = lanes[0];
    std::vector<scrypt_block> out = run(lanes, V.get(), 0);
    expect_lanes(lanes, out);
    EXPECT_EQ(out[0], scrypt_block{});
}

// The three-lane kernels read X one word at a time and accept 4-byte alignment.
class romix_three_lane : public romix_member {};

TEST_P(romix_three_lane, takes_x_aligned_to_4)
{
    auto V = garbage_table(3);
    std::vector<int> lanes = first_lanes(1);
    expect_lanes(lanes, run(lanes, V.get(), 4));
}

std::vector<member> three_lane_members()
{
    std::vector<member> out;
    for (const member &m : members)
        if (m.lanes == 3)
            out.push_back(m);
    return out;
}

auto member_name = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(members, romix_member, ::testing::ValuesIn(members), member_name);
INSTANTIATE_TEST_SUITE_P(members, romix_three_lane, ::testing::ValuesIn(three_lane_members()), member_name);

}  // namespace
