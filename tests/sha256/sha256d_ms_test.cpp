#include <gtest/gtest.h>

#include <vector>

#include "tests/sha256/members.h"

namespace {

// Word 7 of the second SHA-256 state of the double hash of header words
// 0-31 as held (two blocks, then the digest block).
uint32_t double_hash_word7(const uint32_t *data)
{
    uint32_t t[8];
    double_hash_state(t, data);
    return t[7];
}

// The same word from sha256d of the 80 header bytes: digest bytes 28-31.
uint32_t sha256d_word7(const uint32_t *data)
{
    unsigned char bytes[80], hash[32];
    for (int i = 0; i < 20; i++)
        for (int b = 0; b < 4; b++)
            bytes[4 * i + b] = (unsigned char)(data[i] >> (24 - 8 * b));
    sha256d(hash, bytes, 80);
    return (uint32_t)hash[28] << 24 | (uint32_t)hash[29] << 16 | (uint32_t)hash[30] << 8 | hash[31];
}

struct ms_buffers {
    alignas(128) uint32_t hash[8 * 8];
    alignas(128) uint32_t data[64 * 8];
    alignas(128) uint32_t midstate[8 * 8];
    alignas(128) uint32_t prehash[8 * 8];
};

class MidstateMember : public testing::TestWithParam<ms_member> {
protected:
    void SetUp() override
    {
        if (const char *why = missing(GetParam().need))
            GTEST_SKIP() << why;
    }
};

// Every lane its own header (block words 4, 7, 8 and 15 off their padding
// values in some trials), garbage in the rows the kernel must not read, two
// calls in a row with only row 3 rewritten.
TEST_P(MidstateMember, EveryLaneMatchesDoubleHashAndKeepsRows)
{
    const int L = GetParam().lanes;
    word_rng rng(77 + L);
    auto b = std::make_unique<ms_buffers>();
    for (int trial = 0; trial < 40; trial++) {
        const bool padded = trial % 2 == 0;
        std::vector<std::vector<uint32_t>> headers(L, std::vector<uint32_t>(32));
        rng.fill(b->data, 64 * L);
        rng.fill(b->hash, 8 * L);
        for (int k = 0; k < L; k++) {
            uint32_t *h = headers[k].data();
            random_header_words(h, rng);
            if (!padded) {
                h[20] = rng.next();
                h[23] = rng.next();
                h[24] = rng.next();
                h[31] = rng.next();
            }
            uint32_t rows[32], mid[8], pre[8];
            sha256d_fixed_schedule(rows, h + 16);
            sha256_init(mid);
            sha256_transform(mid, h, 0);
            sha256d_first_rounds(pre, mid, h + 16);
            for (int t = 0; t < 32; t++)
                if (t > 2 && t != 21 && (t < 25 || t > 29))
                    b->data[L * t + k] = rows[t];
            for (int w = 0; w < 8; w++) {
                b->midstate[L * w + k] = mid[w];
                b->prehash[L * w + k] = pre[w];
            }
        }
        for (int call = 0; call < 2; call++) {
            for (int k = 0; k < L; k++) {
                headers[k][19] = call == 0 && k == 1 ? 0xffffffff : call == 0 && k == 2 ? 0 : rng.next();
                b->data[L * 3 + k] = headers[k][19];
            }
            std::vector<uint32_t> data_before(b->data, b->data + 64 * L);
            std::vector<uint32_t> hash_before(b->hash, b->hash + 8 * L);
            GetParam().kernel(b->hash, b->data, b->midstate, b->prehash);
            for (int k = 0; k < L; k++) {
                uint32_t want = double_hash_word7(headers[k].data());
                if (padded) {
                    ASSERT_EQ(want, sha256d_word7(headers[k].data()));
                }
                ASSERT_EQ(b->hash[7 * L + k], want) << "trial " << trial << " call " << call
                                                    << " lane " << k;
            }
            for (int t = 0; t < 32; t++) {
                if (t == 21 || (t >= 25 && t <= 29))
                    continue;
                for (int k = 0; k < L; k++)
                    ASSERT_EQ(b->data[L * t + k], data_before[L * t + k]) << "row " << t;
            }
            for (int i = 0; i < 7 * L; i++)
                ASSERT_EQ(b->hash[i], hash_before[i]) << "hash row " << i / L;
        }
    }
}

// Lanes are independent: one header in every lane, equal nonces give equal
// words, and changing one lane's nonce changes only that lane.
TEST_P(MidstateMember, LanesAreIndependent)
{
    const int L = GetParam().lanes;
    word_rng rng(5);
    auto b = std::make_unique<ms_buffers>();
    uint32_t h[32], rows[32], mid[8], pre[8];
    random_header_words(h, rng);
    sha256d_fixed_schedule(rows, h + 16);
    sha256_init(mid);
    sha256_transform(mid, h, 0);
    sha256d_first_rounds(pre, mid, h + 16);
    for (int k = 0; k < L; k++) {
        for (int t = 0; t < 32; t++)
            b->data[L * t + k] = rows[t];
        for (int w = 0; w < 8; w++) {
            b->midstate[L * w + k] = mid[w];
            b->prehash[L * w + k] = pre[w];
        }
        b->data[L * 3 + k] = 1234;
    }
    GetParam().kernel(b->hash, b->data, b->midstate, b->prehash);
    std::vector<uint32_t> same(b->hash + 7 * L, b->hash + 8 * L);
    for (int k = 1; k < L; k++)
        EXPECT_EQ(same[k], same[0]);
    b->data[L * 3 + L - 1] = 1235;
    GetParam().kernel(b->hash, b->data, b->midstate, b->prehash);
    for (int k = 0; k < L - 1; k++)
        EXPECT_EQ(b->hash[7 * L + k], same[0]);
    h[19] = 1235;
    EXPECT_EQ(b->hash[7 * L + L - 1], double_hash_word7(h));
}

INSTANTIATE_TEST_SUITE_P(All, MidstateMember, testing::ValuesIn(ms_members),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
