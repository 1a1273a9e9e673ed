#include "driver/scan_plan.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

struct range_case {
    int n_threads;
    int thr_id;
    uint32_t start;
    uint32_t end;
};

TEST(NonceRange, StartAndEndNonce)
{
    const range_case cases[] = {
        {1, 0, 0x00000000, 0xffffffdf},
        {4, 0, 0x00000000, 0x3fffffdf},
        {4, 1, 0x3fffffff, 0x7fffffde},
        {4, 3, 0xbffffffd, 0xffffffdc},
        {6, 0, 0x00000000, 0x2aaaaa8a},
        {6, 5, 0xd5555552, 0xffffffdc},
        {9999, 0, 0, 429539 - 32},
        {9999, 9998, 429539u * 9998, 429539u * 9999 - 32},
    };
    for (const range_case &c : cases) {
        nonce_range r = thread_nonce_range(c.thr_id, c.n_threads);
        EXPECT_EQ(r.start, c.start) << c.n_threads << " threads, thread " << c.thr_id;
        EXPECT_EQ(r.end, c.end) << c.n_threads << " threads, thread " << c.thr_id;
    }
}

// Every range keeps 32 spare nonces before the next one, so a scan handed
// the end nonce (overrun up to 23 nonces) never reaches the next range, and
// the last one never wraps past 0xffffffff.
TEST(NonceRange, RangesAreDisjointAndNeverWrap)
{
    for (int n : {1, 2, 4, 6, 15, 16, 9999}) {
        for (int t = 0; t < n; t++) {
            nonce_range r = thread_nonce_range(t, n);
            ASSERT_LT(r.start, r.end) << n << " threads, thread " << t;
            ASSERT_LE((uint64_t)r.end + 23, 0xffffffffu);
            if (t + 1 < n) {
                ASSERT_EQ((uint64_t)r.end + 32, thread_nonce_range(t + 1, n).start);
            }
        }
    }
}

struct fetch_case {
    const char *what;
    bool longpoll;
    int64_t age;  // seconds since the shared work was fetched
    uint32_t nonce;
    bool fetch;
};

TEST(FetchDecision, Table)
{
    const uint32_t end = 0x7fffffde;
    const fetch_case cases[] = {
        {"no long polling: every pass", false, 0, 0x40000000, true},
        {"long polling, 30 s old, range left", true, 30, 0x40000000, false},
        {"long polling, 44 s old", true, 44, 0x40000000, false},
        {"long polling, 45 s old", true, 45, 0x40000000, true},
        {"long polling, fresh work aged 60 s by a long-poll time-out", true, 60, 0x40000000, true},
        {"long polling, one nonce left", true, 0, end - 1, false},
        {"long polling, at the end nonce", true, 0, end, true},
        {"long polling, past the end nonce (overrun)", true, 0, end + 7, true},
    };
    const int64_t now = 1700000000;
    for (const fetch_case &c : cases)
        EXPECT_EQ(should_fetch_work(c.longpoll, now, now - c.age, c.nonce, end), c.fetch)
            << c.what;
}

struct length_case {
    const char *what;
    algo_kind algo;
    uint32_t nonce;
    uint32_t end;
    double seconds_left;
    double rate;
    uint32_t last;
};

TEST(ScanLength, Table)
{
    const nonce_range r = thread_nonce_range(1, 4);
    const length_case cases[] = {
        {"first pass, sha256d", ALGO_SHA256D, r.start, r.end, 5, 0, r.start + 0x1fffff},
        {"first pass, scrypt", ALGO_SCRYPT, r.start, r.end, 5, 0, r.start + 0xfff},
        {"first pass, quark", ALGO_QUARK, r.start, r.end, 60, 0, r.start + 0x1fffff},
        {"rate times seconds", ALGO_SHA256D, r.start, r.end, 30, 1000.5, r.start + 30015},
        {"long polling, 30 s old", ALGO_SCRYPT, r.start, r.end, 30, 2000, r.start + 60000},
        {"product truncates to 0", ALGO_SCRYPT, r.start, r.end, 1, 0.9, r.start + 0xfff},
        {"seconds left 0", ALGO_SHA256D, r.start, r.end, 0, 1e6, r.start + 0x1fffff},
        {"seconds left negative", ALGO_SCRYPT, r.start, r.end, -15, 1e6, r.start + 0xfff},
        {"clamped to the end nonce", ALGO_SHA256D, r.end - 10, r.end, 5, 1e6, r.end},
        {"fixed length clamped", ALGO_SHA256D, r.end - 10, r.end, 5, 0, r.end},
        {"starting at the end nonce", ALGO_SCRYPT, r.end, r.end, 5, 0, r.end},
        {"no 32-bit wrap on the last thread", ALGO_SHA256D, 0xffffff00, 0xffffffdc, 60, 1e7,
         0xffffffdc},
        {"a product beyond 32 bits", ALGO_SHA256D, 0, 0xffffffdf, 60, 1e15, 0xffffffdf},
    };
    for (const length_case &c : cases)
        EXPECT_EQ(scan_last_nonce(c.nonce, c.end, c.seconds_left, c.rate, c.algo), c.last) << c.what;
}

TEST(ScanLength, SecondsLeft)
{
    const int64_t now = 1700000000;
    EXPECT_EQ(scan_seconds_left(false, true, now - 30, 5, now), 30) << "long polling, 30 s old";
    EXPECT_EQ(scan_seconds_left(false, true, now - 90, 5, now), -30) << "aged by a time-out";
    EXPECT_EQ(scan_seconds_left(false, false, now, 5, now), 5) << "scan time without long poll";
    EXPECT_EQ(scan_seconds_left(false, false, now - 2, 9, now), 7);
    EXPECT_EQ(scan_seconds_left(true, true, now - 300, 5, now), 60) << "Stratum: always 60";
}

work_item header(uint32_t fill)
{
    work_item w;
    memset(&w, 0, sizeof w);
    for (int i = 0; i < 20; i++)
        w.data[i] = fill + i;
    w.target[7] = 0xffff;
    return w;
}

// One row: the own work before, the shared work, and what the take-over does.
struct takeover_case {
    const char *what;
    bool holds_work;
    uint32_t own_fill;
    uint32_t own_nonce;
    uint32_t shared_fill;
    bool scan;
    uint32_t nonce_after;
    bool copied;
};

TEST(TakeOver, Table)
{
    const nonce_range r = thread_nonce_range(3, 4);
    const takeover_case cases[] = {
        {"first pass, shared header all zero", false, 0, 0, 0, true, r.start, true},
        {"new header", true, 1, r.start + 500, 2, true, r.start, true},
        {"same header: one past the last nonce tried", true, 1, r.start + 500, 1, true,
         r.start + 501, false},
        {"same header, one nonce left", true, 1, r.end - 1, 1, true, r.end, false},
        {"same header, range used up at the end nonce", true, 1, r.end, 1, false, r.end, false},
        {"same header, range used up by an overrun", true, 1, r.end + 23, 1, false, r.end + 23,
         false},
        {"new header after the range was used up", true, 1, r.end + 23, 3, true, r.start, true},
    };
    for (const takeover_case &c : cases) {
        work_item own = c.own_fill || c.holds_work ? header(c.own_fill) : work_item{};
        own.data[19] = c.own_nonce;
        work_item shared = c.shared_fill ? header(c.shared_fill) : work_item{};
        shared.data[19] = 0x12345678;  // the server's nonce does not count as header
        shared.target[0] = 0xabcdef;
        bool holds = c.holds_work;
        EXPECT_EQ(take_over_work(&own, &holds, &shared, r), c.scan) << c.what;
        EXPECT_TRUE(holds) << c.what;
        EXPECT_EQ(own.data[19], c.nonce_after) << c.what;
        EXPECT_EQ(own.target[0] == 0xabcdef, c.copied) << c.what;
        EXPECT_EQ(memcmp(own.data, shared.data, 76), 0) << c.what;
    }
}

TEST(RateText, Thresholds)
{
    const struct {
        double rate;
        const char *text;
    } cases[] = {
        {0, "0.00"},         {12345.678, "12.35"}, {999999, "1000.00"},
        {1000000, "1000"},   {2.5e7, "25000"},
    };
    for (const auto &c : cases) {
        char buf[64];
        format_hashrate(buf, sizeof buf, c.rate);
        EXPECT_STREQ(buf, c.text) << c.rate;
    }
}

TEST(BenchmarkWork, SyntheticHeader)
{
    work_item w;
    memset(&w, 0xee, sizeof w);
    strcpy(w.job_id, "kept");
    write_benchmark_work(&w, 0x0000000a01020304);
    for (int i = 0; i < 19; i++)
        EXPECT_EQ(w.data[i], i == 17 ? 0x04030201u : 0x55555555u) << "word " << i;
    EXPECT_EQ(w.data[19], 0u);
    EXPECT_EQ(w.data[20], 0x80000000u);
    for (int i = 21; i < 31; i++)
        EXPECT_EQ(w.data[i], 0u) << "word " << i;
    EXPECT_EQ(w.data[31], 0x280u);
    for (uint32_t t : w.target)
        EXPECT_EQ(t, 0u);
    EXPECT_STREQ(w.job_id, "kept");
    EXPECT_EQ(w.extranonce2[0], 0xee);
}

}  // namespace
