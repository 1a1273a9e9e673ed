#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pool/state.h"
#include "tests/sha256/members.h"

namespace {

restart_slot test_slots[2];
constexpr int THR = 1;

// The full double hash of header words 0-31 in hash word order.
void full_hash(uint32_t *out, const uint32_t *data)
{
    uint32_t t[8];
    double_hash_state(t, data);
    for (int i = 0; i < 8; i++)
        out[i] = __builtin_bswap32(t[i]);
}

bool below(const uint32_t *a, const uint32_t *b)
{
    for (int i = 7; i >= 0; i--)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

// A header in which the nonce at position `hit` from `first` has the
// smallest hash of positions 0..max(hit, second), and `second` (if any)
// the next smallest; the target is the larger of the two hashes.
void header_with_hits(uint32_t *data, uint32_t *target, uint32_t first, int hit, int second)
{
    word_rng rng(first ^ (uint32_t)(hit * 131 + second));
    const int span = std::max(hit, second) + 1;
    std::vector<std::array<uint32_t, 8>> h(span);
    for (;;) {
        random_header_words(data, rng);
        for (int p = 0; p < span; p++) {
            data[19] = first + p;
            full_hash(h[p].data(), data);
        }
        bool ok = true;
        for (int p = 0; p < span && ok; p++) {
            if (p == hit)
                continue;
            if (!below(h[hit].data(), h[p].data()))
                ok = false;
            if (second >= 0 && p != second && !below(h[second].data(), h[p].data()))
                ok = false;
        }
        if (ok)
            break;
    }
    memcpy(target, h[second >= 0 ? second : hit].data(), 32);
    data[19] = first;
}

// Kernel hook: raise the restart flag during a given batch, or make one
// lane of batch 0 a candidate whose full hash misses the target.
struct hook_state {
    sha256d_ms_fn real;
    int lanes, calls, raise_at, fake_lane;
    uint32_t fake_word7;
} hook;

void hooked_kernel(uint32_t *hash, uint32_t *data, const uint32_t *midstate, const uint32_t *prehash)
{
    hook.real(hash, data, midstate, prehash);
    if (hook.calls == hook.raise_at)
        work_restart[THR].restart.store(1);
    if (hook.calls == 0 && hook.fake_lane >= 0)
        hash[7 * hook.lanes + hook.fake_lane] = __builtin_bswap32(hook.fake_word7);
    hook.calls++;
}

struct scan_path {
    const char *name;
    int lanes;
    sha256d_ms_fn kernel;  // null: scanhash_sha256d itself
    needs need;
};

const scan_path scan_paths[] = {
    {"scanhash", 0, nullptr, NEEDS_NOTHING},
    {"lanes8_avx2", 8, sha256d_ms_8way, NEEDS_AVX2},
    {"lanes4_dispatch", 4, sha256d_ms_4way, NEEDS_NOTHING},
    {"lanes4_sse2", 4, sha256d_ms_4way_sse2, NEEDS_NOTHING},
    {"lanes4_avx", 4, sha256d_ms_4way_avx, NEEDS_AVX},
    {"lanes4_xop", 4, sha256d_ms_4way_xop, NEEDS_XOP},
    {"lanes4_xop_portable", 4, sha256d_ms_4way_xop_portable, NEEDS_AVX},
};

void PrintTo(const scan_path &p, std::ostream *os) { *os << p.name; }

class ScanPath : public testing::TestWithParam<scan_path> {
protected:
    int L = 0;
    void SetUp() override
    {
        work_restart = test_slots;
        work_restart[THR].restart.store(0);
        if (const char *why = missing(GetParam().need))
            GTEST_SKIP() << why;
        L = GetParam().lanes ? GetParam().lanes : (sha256_use_8way() ? 8 : 4);
        sha256_use_4way();
    }
    void TearDown() override { work_restart[THR].restart.store(0); }

    int scan(uint32_t *data, const uint32_t *target, uint32_t last, uint32_t *done)
    {
        const scan_path &p = GetParam();
        if (!p.kernel && hook.raise_at < 0 && hook.fake_lane < 0)
            return scanhash_sha256d(THR, data, target, last, done);
        hook.real = p.kernel ? p.kernel : L == 8 ? sha256d_ms_8way : sha256d_ms_4way;
        hook.lanes = L;
        hook.calls = 0;
        return sha256d_scan_lanes(L, hooked_kernel, THR, data, target, last, done);
    }
};

enum target_kind { TARGET_NONE, TARGET_HIT, TARGET_WORD7_MAX };

struct scan_case {
    const char *what;
    uint32_t first;
    int last_batches, last_extra;  // last nonce = first + last_batches * L + last_extra
    int restart;                   // -1 never, -2 before the call, b: during batch b
    target_kind target;
    int hit_batch, hit_lane, second_lane;  // second_lane: another passing lane after it
    int fake_lane;                         // lane of batch 0 made a failing candidate
    // Expected: result, header word 19 and counter as batch * L + lane.
    int ret, end_batch, end_lane;
};

const scan_case scan_cases[] = {
    {"last nonce below first: one batch", 1000, 0, -1, -1, TARGET_NONE, 0, 0, -1, -1, 0, 0, -1},
    {"last = first + L - 1: one batch", 5000, 1, -1, -1, TARGET_NONE, 0, 0, -1, -1, 0, 0, -1},
    {"last = first + L: two batches", 5000, 1, 0, -1, TARGET_NONE, 0, 0, -1, -1, 0, 1, -1},
    {"restart raised at entry", 77, 100, 0, -2, TARGET_NONE, 0, 0, -1, -1, 0, 0, -1},
    {"restart raised during batch 2", 77, 100, 0, 2, TARGET_NONE, 0, 0, -1, -1, 0, 2, -1},
    {"restart in the last batch", 77, 3, -1, 2, TARGET_NONE, 0, 0, -1, -1, 0, 2, -1},
    {"hit in lane 0 of batch 0", 300, 100, 0, -1, TARGET_HIT, 0, 0, -1, -1, 1, 0, 0},
    {"hit in lane 3 of batch 1", 300, 100, 0, -1, TARGET_HIT, 1, 3, -1, -1, 1, 1, 3},
    {"hit in the last lane of batch 0", 300, 100, 0, -1, TARGET_HIT, 0, -1, -1, -1, 1, 0, -1},
    {"two candidates: lane 1 wins over lane 3", 9, 100, 0, -1, TARGET_HIT, 0, 1, 3, -1, 1, 0, 1},
    {"failing candidate before a hit", 9, 100, 0, -1, TARGET_HIT, 0, 2, -1, 1, 1, 0, 2},
    {"failing candidate only", 9, 2, -1, -1, TARGET_NONE, 0, 0, -1, 2, 0, 1, -1},
    {"target word 7 = 0xffffffff", 4242, 100, 0, -1, TARGET_WORD7_MAX, 0, 0, -1, -1, 1, 0, 0},
    {"first nonce 0", 0, 2, -1, -1, TARGET_NONE, 0, 0, -1, -1, 0, 1, -1},
    {"first nonce 0 hits at 0", 0, 2, -1, -1, TARGET_HIT, 0, 0, -1, -1, 1, 0, 0},
};

// A lane index of -1 stands for the last lane.
int lane_of(int lane, int L) { return lane < 0 ? L + lane : lane; }

TEST_P(ScanPath, EdgeCases)
{
    for (const scan_case &c : scan_cases) {
        SCOPED_TRACE(c.what);
        uint32_t data[32], target[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        word_rng rng(c.first + 17);
        random_header_words(data, rng);
        data[19] = c.first;
        if (c.target == TARGET_HIT)
            header_with_hits(data, target, c.first, c.hit_batch * L + lane_of(c.hit_lane, L),
                             c.second_lane >= 0 ? c.hit_batch * L + c.second_lane : -1);
        if (c.target == TARGET_WORD7_MAX)
            target[7] = 0xffffffff;
        const uint32_t last = c.first + c.last_batches * L + c.last_extra;

        work_restart[THR].restart.store(c.restart == -2 ? 1 : 0);
        hook.raise_at = c.restart >= 0 ? c.restart : -1;
        hook.fake_lane = c.fake_lane;
        hook.fake_word7 = target[7];
        opt_debug = c.fake_lane >= 0;
        testing::internal::CaptureStderr();
        uint32_t before[32];
        memcpy(before, data, sizeof before);
        uint32_t done = 0xdeadbeef;
        int ret = scan(data, target, last, &done);
        std::string log = testing::internal::GetCapturedStderr();
        opt_debug = false;
        hook.raise_at = hook.fake_lane = -1;

        const uint32_t end = c.first + c.end_batch * L + lane_of(c.end_lane, L);
        EXPECT_EQ(ret, c.ret);
        EXPECT_EQ(data[19], end);
        EXPECT_EQ(done, (uint32_t)((c.end_batch + 1) * L));
        if (c.fake_lane >= 0) {
            EXPECT_NE(log.find("hash > target (false positive)"), std::string::npos) << log;
        }
        if (ret == 1) {
            uint32_t h[8];
            full_hash(h, data);
            EXPECT_FALSE(below(target, h));
        }
        for (int i = 0; i < 32; i++) {
            if (i != 19) {
                EXPECT_EQ(data[i], before[i]) << "header word " << i;
            }
        }
    }
}

// The known block, scanned across its nonce: exactly that nonce is found.
// The header serializes the nonce little-endian and word 19 is the
// most-significant-byte-first reading of those bytes, so the scan counts
// in byte-reversed nonces.
TEST_P(ScanPath, KnownBlockFoundExactlyOnce)
{
    uint32_t data[32], target[8] = {0, 0, 0, 0, 0, 0, 0xffff0000, 0};
    known_block_words(data);
    const uint32_t word19 = data[19];
    ASSERT_EQ(__builtin_bswap32(word19), known_block_nonce);
    hook.raise_at = hook.fake_lane = -1;
    data[19] = word19 - 100;
    uint32_t done = 0;
    ASSERT_EQ(scan(data, target, word19 + 100, &done), 1);
    EXPECT_EQ(data[19], word19);
    EXPECT_EQ(done % L, 0u);

    uint32_t h[8];
    unsigned char shown[32];
    full_hash(h, data);
    for (int i = 0; i < 32; i++)
        shown[i] = (unsigned char)(h[7 - i / 4] >> (24 - 8 * (i % 4)));
    EXPECT_EQ(bytes_to_hex(shown, 32), known_block_hash);

    data[19] = word19 + 1;
    EXPECT_EQ(scan(data, target, word19 + 100, &done), 0);
}

INSTANTIATE_TEST_SUITE_P(All, ScanPath, testing::ValuesIn(scan_paths),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
