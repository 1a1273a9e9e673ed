#include <gtest/gtest.h>

#include <vector>

#include "tests/sha256/members.h"

namespace {

class TransformMember : public testing::TestWithParam<core_member> {
protected:
    void SetUp() override
    {
        if (const char *why = missing(GetParam().need))
            GTEST_SKIP() << why;
    }
    void TearDown() override { sha256_use_4way(); }

    void run(uint32_t *state, const uint32_t *block, int swap)
    {
        const core_member &m = GetParam();
        if (m.lanes == 8) {
            sha256_transform_8way(state, block, swap);
        } else {
            sha256_transform_4way_core_addr.store(m.core);
            sha256_transform_4way(state, block, swap);
        }
    }
};

// State and block one word past a 64-byte boundary, every lane with its
// own input, swap flags zero and not.
TEST_P(TransformMember, EveryLaneMatchesScalarUnaligned)
{
    const int L = GetParam().lanes;
    word_rng rng(1000 + L);
    alignas(64) uint32_t state_buf[8 * 8 + 16], block_buf[16 * 8 + 16];
    uint32_t *state = state_buf + 1, *block = block_buf + 1;
    for (int trial = 0; trial < 60; trial++) {
        const int swap = trial % 3 == 0 ? 0 : trial % 3 == 1 ? 1 : -7;
        rng.fill(state, 8 * L);
        rng.fill(block, 16 * L);
        std::vector<uint32_t> block_before(block, block + 16 * L);
        std::vector<uint32_t> want(8 * L);
        for (int k = 0; k < L; k++) {
            uint32_t s[8], b[16];
            for (int w = 0; w < 8; w++)
                s[w] = state[L * w + k];
            for (int w = 0; w < 16; w++)
                b[w] = block[L * w + k];
            sha256_transform(s, b, swap);
            for (int w = 0; w < 8; w++)
                want[L * w + k] = s[w];
        }
        run(state, block, swap);
        for (int i = 0; i < 8 * L; i++)
            ASSERT_EQ(state[i], want[i]) << "trial " << trial << " word " << i / L << " lane "
                                         << i % L;
        ASSERT_EQ(std::vector<uint32_t>(block, block + 16 * L), block_before);
    }
}

TEST_P(TransformMember, InitSetsEveryLaneToInitialValue)
{
    const int L = GetParam().lanes;
    uint32_t state[64];
    memset(state, 0xa5, sizeof state);
    if (L == 8)
        sha256_init_8way(state);
    else
        sha256_init_4way(state);
    for (int i = 0; i < 8 * L; i++)
        EXPECT_EQ(state[i], sha256_h[i / L]) << i;
}

INSTANTIATE_TEST_SUITE_P(All, TransformMember, testing::ValuesIn(core_members),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
