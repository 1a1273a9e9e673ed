// The 4-lane and 8-lane HMAC-SHA-256 / PBKDF2 stages, lane by lane, against
// their one-lane definitions: HMAC key set-up from RFC 2104 on a SHA-256 of
// the key, PBKDF2 from OpenSSL.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "scrypt/pbkdf2.h"
#include "sha256/sha256.h"
#include "tests/scrypt/reference.h"

namespace {

using header_words = std::array<uint32_t, 20>;

std::vector<uint32_t> interleave(const std::vector<std::vector<uint32_t>> &lanes, int rows)
{
    const size_t n = lanes.size();
    std::vector<uint32_t> out(n * rows);
    for (size_t k = 0; k < n; ++k)
        for (int w = 0; w < rows; ++w)
            out[n * w + k] = lanes[k][w];
    return out;
}

std::vector<uint32_t> column(const uint32_t *rows, int n, int k, int count)
{
    std::vector<uint32_t> out(count);
    for (int w = 0; w < count; ++w)
        out[w] = rows[n * w + k];
    return out;
}

std::vector<uint32_t> be_words(const unsigned char *bytes, int count)
{
    std::vector<uint32_t> out(count);
    for (int i = 0; i < count; ++i)
        out[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 | uint32_t(bytes[4 * i + 2]) << 8 |
                 bytes[4 * i + 3];
    return out;
}

std::vector<uint32_t> pbkdf2(const unsigned char *pass, int pass_len, const unsigned char *salt, int salt_len,
                             int out_len)
{
    std::vector<unsigned char> out(out_len);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pass), pass_len, salt, salt_len, 1, EVP_sha256(),
                          out_len, out.data()) != 1)
        abort();
    std::vector<uint32_t> words(out_len / 4);
    for (int i = 0; i < out_len / 4; ++i)
        words[i] = le32(out.data() + 4 * i);
    return words;
}

// RFC 2104 with an 80-byte key: the key is replaced by its SHA-256 digest K,
// the inner and outer states are H0 after one block of K ^ ipad or K ^ opad.
void ref_setkey(const uint32_t *header, std::vector<uint32_t> &inner, std::vector<uint32_t> &outer)
{
    auto p = header_bytes(header);
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(p.data(), 80, digest, &len, EVP_sha256(), nullptr);
    std::vector<uint32_t> K = be_words(digest, 8);
    for (auto [state, pad] : {std::pair{&inner, 0x36363636u}, std::pair{&outer, 0x5c5c5c5cu}}) {
        uint32_t block[16];
        for (int i = 0; i < 16; ++i)
            block[i] = (i < 8 ? K[i] : 0) ^ pad;
        state->assign(sha256_h, sha256_h + 8);
        sha256_transform(state->data(), block, 0);
    }
}

struct stages {
    int lanes;
    void (*setkey)(const uint32_t *, const uint32_t *, uint32_t *, uint32_t *);
    void (*to_128)(const uint32_t *, const uint32_t *, const uint32_t *, uint32_t *);
    void (*to_32)(uint32_t *, uint32_t *, const uint32_t *, uint32_t *);
};

void PrintTo(const stages &s, std::ostream *os) { *os << s.lanes << " lanes"; }

class stage_lanes : public ::testing::TestWithParam<stages> {
protected:
    void SetUp() override
    {
        sha256_use_4way();
        if (GetParam().lanes == 8 && !sha256_use_8way())
            GTEST_SKIP() << "AVX2 is not usable on this processor";
        std::mt19937 rng(2104 + GetParam().lanes);
        header_words base;
        for (auto &w : base)
            w = rng();
        for (int k = 0; k < GetParam().lanes; ++k) {
            headers.push_back(std::vector<uint32_t>(base.begin(), base.end()));
            headers.back()[19] = rng();  // lanes differ in the nonce only
        }
        uint32_t mid[8];
        sha256_init(mid);
        sha256_transform(mid, base.data(), 0);
        midstate = interleave(std::vector<std::vector<uint32_t>>(GetParam().lanes, {mid, mid + 8}), 8);
        header_rows = interleave(headers, 20);
    }

    std::vector<std::vector<uint32_t>> headers;
    std::vector<uint32_t> midstate, header_rows;
};

TEST_P(stage_lanes, setkey_gives_each_lane_its_hmac_states)
{
    const int n = GetParam().lanes;
    std::vector<uint32_t> inner = midstate, outer(8 * n);
    GetParam().setkey(header_rows.data(), inner.data(), inner.data(), outer.data());
    for (int k = 0; k < n; ++k) {
        std::vector<uint32_t> want_inner, want_outer;
        ref_setkey(headers[k].data(), want_inner, want_outer);
        EXPECT_EQ(column(inner.data(), n, k, 8), want_inner) << "lane " << k;
        EXPECT_EQ(column(outer.data(), n, k, 8), want_outer) << "lane " << k;
    }
    // Same midstate, different nonces: different states.
    EXPECT_NE(column(inner.data(), n, 0, 8), column(inner.data(), n, 1, 8));
}

TEST_P(stage_lanes, pbkdf2_80_to_128_gives_each_lane_its_block_and_keeps_the_states)
{
    const int n = GetParam().lanes;
    std::vector<uint32_t> inner = midstate, outer(8 * n);
    GetParam().setkey(header_rows.data(), inner.data(), inner.data(), outer.data());
    const std::vector<uint32_t> inner_before = inner, outer_before = outer;

    std::vector<uint32_t> block(32 * n);
    GetParam().to_128(inner.data(), outer.data(), header_rows.data(), block.data());
    EXPECT_EQ(inner, inner_before);
    EXPECT_EQ(outer, outer_before);
    for (int k = 0; k < n; ++k) {
        auto p = header_bytes(headers[k].data());
        EXPECT_EQ(column(block.data(), n, k, 32), pbkdf2(p.data(), 80, p.data(), 80, 128)) << "lane " << k;
    }

    // Again, written over the header rows as the scan does: same block.
    std::vector<uint32_t> in_place = header_rows;
    in_place.resize(32 * n);
    GetParam().to_128(inner.data(), outer.data(), in_place.data(), in_place.data());
    EXPECT_EQ(in_place, block);
}

TEST_P(stage_lanes, pbkdf2_128_to_32_gives_each_lane_its_hash)
{
    const int n = GetParam().lanes;
    std::vector<uint32_t> inner = midstate, outer(8 * n);
    GetParam().setkey(header_rows.data(), inner.data(), inner.data(), outer.data());

    std::mt19937 rng(1);
    std::vector<std::vector<uint32_t>> blocks;
    for (int k = 0; k < n; ++k) {
        scrypt_block b = random_block(rng);
        blocks.push_back({b.begin(), b.end()});
    }
    std::vector<uint32_t> rows = interleave(blocks, 32);
    GetParam().to_32(inner.data(), outer.data(), rows.data(), rows.data());
    for (int k = 0; k < n; ++k) {
        auto p = header_bytes(headers[k].data());
        unsigned char salt[128];
        for (int i = 0; i < 32; ++i)
            for (int b = 0; b < 4; ++b)
                salt[4 * i + b] = uint8_t(blocks[k][i] >> (8 * b));
        EXPECT_EQ(column(rows.data(), n, k, 8), pbkdf2(p.data(), 80, salt, 128, 32)) << "lane " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(widths, stage_lanes,
                         ::testing::Values(stages{4, hmac_sha256_setkey_80_4way, pbkdf2_sha256_80_to_128_4way,
                                                  pbkdf2_sha256_128_to_32_4way},
                                           stages{8, hmac_sha256_setkey_80_8way, pbkdf2_sha256_80_to_128_8way,
                                                  pbkdf2_sha256_128_to_32_8way}),
                         [](const auto &info) { return std::to_string(info.param.lanes) + "_lanes"; });

}  // namespace
