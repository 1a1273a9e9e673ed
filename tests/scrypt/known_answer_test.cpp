// Known answers through the real choosers. The qemu entries of CTest run
// this suite on emulated processors and name what the choosers must pick
// there in KORVALD_EXPECT_LANES (1, 3 or 6), KORVALD_EXPECT_CORE (xmm or
// gen) and KORVALD_EXPECT_3WAY (sse2 or avx).

#include <stdlib.h>

#include <gtest/gtest.h>

#include "pool/state.h"
#include "scrypt/romix.h"
#include "scrypt/scan_lanes.h"
#include "scrypt/scrypt.h"
#include "tests/scrypt/real_block.h"
#include "tests/scrypt/reference.h"

namespace {

TEST(known_answer, choosers_match_the_emulated_processor)
{
    const char *lanes = getenv("KORVALD_EXPECT_LANES");
    const char *core = getenv("KORVALD_EXPECT_CORE");
    const char *three = getenv("KORVALD_EXPECT_3WAY");
    if (!lanes || !core || !three)
        GTEST_SKIP() << "no emulated processor named (the qemu runs set KORVALD_EXPECT_*)";
    EXPECT_EQ(scrypt_best_throughput(), atoi(lanes));
    EXPECT_EQ(scrypt_choose_core(real_cpu), std::string(core) == "xmm" ? scrypt_core_xmm : scrypt_core_gen);
    EXPECT_EQ(scrypt_choose_core_3way(real_cpu),
              std::string(three) == "avx" ? scrypt_core_3way_avx : scrypt_core_3way_xmm);
}

TEST(known_answer, real_block_hash_by_openssl)
{
    std::array<uint32_t, 20> header = real_block_header();
    EXPECT_EQ(oracle_scrypt(header.data()), real_block_hash());
}

TEST(known_answer, scan_finds_the_real_block_nonce)
{
    restart_slot slots[1];
    slots[0].restart = 0;
    work_restart = slots;
    unsigned char *scratch = scrypt_buffer_alloc();
    ASSERT_NE(scratch, nullptr);

    std::array<uint32_t, 32> data{};
    std::array<uint32_t, 20> header = real_block_header();
    std::copy(header.begin(), header.end(), data.begin());
    data[19] = REAL_BLOCK_NONCE_WORD - 2;
    uint32_t done = 0;
    EXPECT_EQ(scanhash_scrypt(0, data.data(), scratch, REAL_BLOCK_TARGET, REAL_BLOCK_NONCE_WORD + 2, &done), 1);
    EXPECT_EQ(data[19], REAL_BLOCK_NONCE_WORD);
    EXPECT_EQ(done, uint32_t(4 * scrypt_best_throughput()));

    free(scratch);
    work_restart = nullptr;
}

TEST(known_answer, entry_points_match_plain_romix)
{
    std::mt19937 rng(3);
    alignas(64) uint32_t X[6 * 32];
    scrypt_block in[6];
    for (auto &b : in)
        b = random_block(rng);
    uint32_t *V = static_cast<uint32_t *>(aligned_alloc(64, 6 * 131072));

    struct {
        const char *name;
        romix_kernel run;
        int lanes;
    } entries[] = {{"scrypt_core", scrypt_core, 1}, {"scrypt_core_3way", scrypt_core_3way, 3},
                   {"scrypt_core_6way", scrypt_core_6way, 6}};
    for (auto &e : entries) {
        if (e.lanes == 6 && scrypt_best_throughput() != 6)
            continue;  // AVX2 only
        for (int k = 0; k < e.lanes; ++k)
            memcpy(X + 32 * k, in[k].data(), 128);
        e.run(X, V);
        for (int k = 0; k < e.lanes; ++k)
            EXPECT_EQ(memcmp(X + 32 * k, ref_romix(in[k]).data(), 128), 0) << e.name << " lane " << k;
    }
    free(V);
}

}  // namespace
