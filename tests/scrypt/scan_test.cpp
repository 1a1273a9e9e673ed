// The scrypt scan on each of its batch paths (4, 12 and 24 lanes).

#include <gtest/gtest.h>

#include "pool/state.h"
#include "scrypt/scan_lanes.h"
#include "scrypt/scrypt.h"
#include "sha256/sha256.h"
#include "tests/scrypt/real_block.h"
#include "tests/scrypt/reference.h"

#include "scrypt/romix.h"

namespace {

using u256 = std::array<uint32_t, 8>;

bool u256_le(const u256 &a, const u256 &b)
{
    for (int i = 7; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] < b[i];
    return true;
}

u256 minus_one(u256 v)
{
    for (int i = 0; i < 8 && v[i]-- == 0; ++i) {
    }
    return v;
}

class scan_path : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (GetParam() == 6 && scrypt_best_throughput_on(real_cpu) != 6)
            GTEST_SKIP() << "the 24-lane path needs AVX2, which this processor lacks";
        scratch = scrypt_buffer_alloc();
        ASSERT_NE(scratch, nullptr);
        for (restart_slot &s : slots)
            s.restart = 0;
        work_restart = slots;
    }
    void TearDown() override
    {
        free(scratch);
        work_restart = nullptr;
    }
    int lanes() const { return 4 * GetParam(); }

    struct outcome {
        int found;
        uint32_t nonce, done;
    };
    outcome scan(std::array<uint32_t, 32> data, const u256 &target, uint32_t last, int thread = 0)
    {
        uint32_t done = 0xDEADBEEF;
        int found = scanhash_scrypt_lanes(GetParam(), thread, data.data(), scratch, target.data(), last, &done);
        return {found, data[19], done};
    }

    unsigned char *scratch = nullptr;
    restart_slot slots[2];  // two miner threads' flags: a scan must read its own
};

std::array<uint32_t, 32> work_data(const std::array<uint32_t, 20> &header)
{
    std::array<uint32_t, 32> d{};
    std::copy(header.begin(), header.end(), d.begin());
    d[20] = 0x80000000;
    d[31] = 0x00000280;
    return d;
}

// Every lane of one batch against OpenSSL, lanes differing in the nonce and
// in header words 16 to 18 (all that the shared midstate leaves free).
TEST_P(scan_path, batch_hashes_match_openssl_lane_by_lane)
{
    std::mt19937 rng(GetParam());
    uint32_t headers[24][20];
    for (int w = 0; w < 20; ++w)
        headers[0][w] = rng();
    for (int i = 1; i < lanes(); ++i) {
        memcpy(headers[i], headers[0], sizeof headers[0]);
        for (int w = 16; w < 20; ++w)
            headers[i][w] = rng();
    }
    uint32_t midstate[8], hashes[24][8];
    sha256_init(midstate);
    sha256_transform(midstate, headers[0], 0);
    uint32_t *V = reinterpret_cast<uint32_t *>((reinterpret_cast<uintptr_t>(scratch) + 63) & ~uintptr_t(63));
    scrypt_hash_batch(GetParam(), headers, midstate, V, hashes);
    for (int i = 0; i < lanes(); ++i) {
        hash_words got;
        std::copy(hashes[i], hashes[i] + 8, got.begin());
        EXPECT_EQ(got, oracle_scrypt(headers[i])) << "lane " << i;
    }
}

enum class target_kind { zero, all_ones, lowest, below_lowest, second_lowest };
enum class expect { one_batch, two_batches, winner_lowest, winner_of_two_lowest, lane_0 };

struct edge_case {
    const char *name;
    int thread;
    uint32_t first;
    int last_batches, last_extra;  // last nonce = first + last_batches * L + last_extra
    int raised;                    // the thread whose restart flag is raised, or -1
    target_kind target;
    expect outcome;
};

const edge_case edge_cases[] = {
    {"last_below_first_hashes_one_batch", 0, 1000, 0, -1, -1, target_kind::zero, expect::one_batch},
    {"restart_raised_hashes_one_batch", 0, 1000, 1000, 0, 0, target_kind::zero, expect::one_batch},
    {"thread_1_own_restart_hashes_one_batch", 1, 1000, 1000, 0, 1, target_kind::zero, expect::one_batch},
    {"thread_1_ignores_thread_0_restart", 1, 1000, 1, 0, 0, target_kind::zero, expect::two_batches},
    {"stops_at_the_batch_reaching_last", 0, 1000, 1, -1, -1, target_kind::zero, expect::one_batch},
    {"last_one_past_a_batch_runs_another", 0, 1000, 1, 0, -1, target_kind::zero, expect::two_batches},
    {"hit_reports_its_lane_and_counts_the_batch", 0, 1000, 1000, 0, -1, target_kind::lowest,
     expect::winner_lowest},
    {"equal_word_7_lower_words_decide", 0, 1000, 1, -1, -1, target_kind::below_lowest, expect::one_batch},
    {"two_lanes_meet_lower_lane_wins", 0, 1000, 1000, 0, -1, target_kind::second_lowest,
     expect::winner_of_two_lowest},
    {"every_lane_meets_lane_0_wins", 0, 1000, 1000, 0, -1, target_kind::all_ones, expect::lane_0},
    {"nonce_0_wraps_n_and_lane_0_gets_0", 0, 0, 1000, 0, -1, target_kind::all_ones, expect::lane_0},
};

TEST_P(scan_path, edge_cases)
{
    std::array<uint32_t, 20> header = real_block_header();
    for (const edge_case &c : edge_cases) {
        SCOPED_TRACE(c.name);
        const uint32_t L = lanes();
        header[19] = c.first;
        const uint32_t last = c.first + uint32_t(c.last_batches) * L + uint32_t(c.last_extra);

        // The first batch's hashes by OpenSSL, ordered by value.
        std::vector<std::pair<u256, int>> ranked;
        if (c.target != target_kind::zero && c.target != target_kind::all_ones) {
            for (uint32_t i = 0; i < L; ++i) {
                std::array<uint32_t, 20> h = header;
                h[19] = c.first + i;
                ranked.push_back({oracle_scrypt(h.data()), int(i)});
            }
            std::sort(ranked.begin(), ranked.end(),
                      [](auto &a, auto &b) { return a.first != b.first && u256_le(a.first, b.first); });
        }
        u256 target{};
        switch (c.target) {
        case target_kind::zero: break;
        case target_kind::all_ones: target.fill(0xFFFFFFFF); break;
        case target_kind::lowest: target = ranked[0].first; break;
        case target_kind::below_lowest: target = minus_one(ranked[0].first); break;
        case target_kind::second_lowest: target = ranked[1].first; break;
        }

        for (int t = 0; t < 2; ++t)
            slots[t].restart = t == c.raised ? 1 : 0;
        outcome got = scan(work_data(header), target, last, c.thread);
        switch (c.outcome) {
        case expect::one_batch:
        case expect::two_batches: {
            uint32_t batches = c.outcome == expect::one_batch ? 1 : 2;
            EXPECT_EQ(got.found, 0);
            EXPECT_EQ(got.nonce, c.first + batches * L - 1);
            EXPECT_EQ(got.done, batches * L);
            break;
        }
        default: {
            int lane = c.outcome == expect::lane_0          ? 0
                       : c.outcome == expect::winner_lowest ? ranked[0].second
                                                            : std::min(ranked[0].second, ranked[1].second);
            EXPECT_EQ(got.found, 1);
            EXPECT_EQ(got.nonce, c.first + uint32_t(lane));
            EXPECT_EQ(got.done, L);
        }
        }
    }
}

// A real block: scanning 50 nonces either side finds exactly its nonce.
TEST_P(scan_path, real_block_nonce_is_found_and_no_other)
{
    std::array<uint32_t, 20> header = real_block_header();
    u256 target;
    std::copy(REAL_BLOCK_TARGET, REAL_BLOCK_TARGET + 8, target.begin());
    const uint32_t W = REAL_BLOCK_NONCE_WORD;

    header[19] = W - 50;
    outcome hit = scan(work_data(header), target, W + 50);
    EXPECT_EQ(hit.found, 1);
    EXPECT_EQ(hit.nonce, W);
    EXPECT_EQ(hit.done, (50 / lanes() + 1) * lanes());

    header[19] = W + 1;
    outcome rest = scan(work_data(header), target, W + 50);
    EXPECT_EQ(rest.found, 0);
    EXPECT_GE(rest.nonce, W + 50);
}

INSTANTIATE_TEST_SUITE_P(lanes, scan_path, ::testing::Values(1, 3, 6),
                         [](const auto &info) { return std::to_string(4 * info.param) + "_lanes"; });

TEST(scrypt_buffer, holds_24_tables_and_alignment_slack)
{
    // The size itself cannot be observed through malloc; the scan's use of
    // all of it is what the ASan runs of the 24-lane tests check.
    unsigned char *b = scrypt_buffer_alloc();
    ASSERT_NE(b, nullptr);
    memset(b, 0, 24 * 1024 * 128 + 63);
    free(b);
}

}  // namespace
