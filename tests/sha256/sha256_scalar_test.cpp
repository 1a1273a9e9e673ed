#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <vector>

#include "tests/sha256/test_util.h"

static void reference_sha256d(unsigned char *out, const unsigned char *data, size_t len)
{
    unsigned char once[32];
    SHA256(data, len, once);
    SHA256(once, 32, out);
}

TEST(Sha256d, MatchesLibcryptoForEveryLengthUpTo300)
{
    std::vector<unsigned char> data(300);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (unsigned char)(i * 131 + (i >> 3) * 7 + 5);
    for (int len = 0; len <= 300; len++) {
        unsigned char got[32], want[32];
        sha256d(got, data.data(), len);
        reference_sha256d(want, data.data(), len);
        ASSERT_EQ(bytes_to_hex(got, 32), bytes_to_hex(want, 32)) << "len " << len;
    }
}

TEST(Sha256d, OutputMayOverwriteInput)
{
    unsigned char buf[64], separate[32];
    for (int i = 0; i < 64; i++)
        buf[i] = (unsigned char)(255 - 3 * i);
    sha256d(separate, buf, 64);
    sha256d(buf, buf, 64);
    EXPECT_EQ(bytes_to_hex(buf, 32), bytes_to_hex(separate, 32));
}

TEST(Sha256d, KnownBlockHeader)
{
    unsigned char header[80], hash[32], reversed[32];
    known_block_bytes(header);
    sha256d(hash, header, 80);
    for (int i = 0; i < 32; i++)
        reversed[i] = hash[31 - i];
    EXPECT_EQ(bytes_to_hex(reversed, 32), known_block_hash);
}

TEST(Sha256Transform, FipsOneBlockExampleAndBlockUnchanged)
{
    uint32_t block[16] = {0x61626380, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18};
    uint32_t copy[16];
    memcpy(copy, block, sizeof block);
    uint32_t state[8];
    sha256_init(state);
    sha256_transform(state, block, 0);
    const uint32_t want[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                              0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
    EXPECT_EQ(0, memcmp(state, want, sizeof want));
    EXPECT_EQ(0, memcmp(block, copy, sizeof block));
}

TEST(Sha256Transform, AnyNonzeroSwapActsAsOneAndMatchesPreReversedWords)
{
    word_rng rng(7);
    uint32_t block[16], reversed[16], start[8];
    rng.fill(block, 16);
    rng.fill(start, 8);
    for (int i = 0; i < 16; i++)
        reversed[i] = __builtin_bswap32(block[i]);

    uint32_t want[8];
    memcpy(want, start, sizeof want);
    sha256_transform(want, reversed, 0);
    for (int swap : {1, 256, -1, 0x10000}) {
        uint32_t got[8];
        memcpy(got, start, sizeof got);
        sha256_transform(got, block, swap);
        EXPECT_EQ(0, memcmp(got, want, sizeof want)) << "swap " << swap;
    }
}
