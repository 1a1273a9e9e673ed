// The quark chain against the known-answer file, and the quark nonce scan.

#include "quark/quark.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "pool/state.h"
#include "sph/blake512.h"
#include "sph/bmw512.h"
#include "sph/groestl512.h"
#include "sph/jh512.h"
#include "sph/keccak512.h"
#include "sph/skein512.h"
#include "tests/pool/stderr_capture.h"
#include "tests/sph/vectors.h"

namespace {

using bytes = std::vector<unsigned char>;

template <class Ctx>
bytes digest_with(void (*init)(Ctx *), void (*update)(Ctx *, const void *, size_t), void (*close)(Ctx *, void *),
                  const bytes &in)
{
    Ctx c;
    bytes out(64);
    init(&c);
    update(&c, in.data(), in.size());
    close(&c, out.data());
    return out;
}

bytes run_function(const std::string &name, const bytes &in)
{
    if (name == "blake512")
        return digest_with(sph_blake512_init, sph_blake512, sph_blake512_close, in);
    if (name == "bmw512")
        return digest_with(sph_bmw512_init, sph_bmw512, sph_bmw512_close, in);
    if (name == "groestl512")
        return digest_with(sph_groestl512_init, sph_groestl512, sph_groestl512_close, in);
    if (name == "jh512")
        return digest_with(sph_jh512_init, sph_jh512, sph_jh512_close, in);
    if (name == "keccak512")
        return digest_with(sph_keccak512_init, sph_keccak512, sph_keccak512_close, in);
    return digest_with(sph_skein512_init, sph_skein512, sph_skein512_close, in);
}

std::string hex(const bytes &b)
{
    std::string s;
    char two[3];
    for (unsigned char c : b) {
        snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

// The first step of the vector's chain whose digest the functions do not
// reproduce from the step before, for the failure message.
std::string first_differing_step(const chain_vector &v)
{
    bytes in = v.header;
    for (const chain_step &s : v.steps) {
        bytes out = run_function(s.fn, in);
        if (out != s.digest)
            return "step " + std::to_string(s.step) + " (" + s.fn + ") gives " + hex(out) + "\n  expected " +
                   hex(s.digest);
        in = out;
    }
    return "every step matches; the fault is in the chain's order or its branch tests";
}

TEST(Hash9, EveryChainVector)
{
    std::vector<chain_vector> vectors = chain_vectors();
    ASSERT_GE(vectors.size(), 11u);
    std::set<std::string> branch_codes;
    for (const chain_vector &v : vectors) {
        SCOPED_TRACE(v.label);
        ASSERT_EQ(v.header.size(), 80u);
        bytes out(32);
        Hash9(out.data(), v.header.data());
        EXPECT_EQ(out, v.hash) << first_differing_step(v);
        branch_codes.insert(v.branch_code);
    }
    EXPECT_EQ(branch_codes.size(), 8u) << "all eight branch combinations are covered";
}

TEST(Hash9, GenesisBlockAsBlockExplorersShowIt)
{
    for (const chain_vector &v : chain_vectors()) {
        if (v.label != "PIVX mainnet genesis block")
            continue;
        bytes out(32);
        Hash9(out.data(), v.header.data());
        bytes shown(out.rbegin(), out.rend());
        EXPECT_EQ(hex(shown).substr(0, 8), "0000041e");
        return;
    }
    FAIL() << "the genesis vector is missing";
}

// A header one of whose nonces, 14929, has a quark hash with word 7 at most
// 0xff (0xf6); found by search, and checked with the test servers' own
// implementation of the chain.
const char *LUCKY_HEADER =
    "0100000000000000000000000000000000000000000000000000000000000000000000009bc36d2ba74b96d57bf98bebdf25d1dc"
    "2977ae7773273a1014e98bf2e2f62e1be32eac56f0ff0f1e";
const uint32_t LUCKY_NONCE = 14929;

class QuarkScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        work_restart = slots;
        for (restart_slot &s : slots)
            s.restart.store(0);
        bytes h = vector_bytes(LUCKY_HEADER);
        for (int i = 0; i < 19; i++)
            data[i] = (uint32_t)h[4 * i] << 24 | h[4 * i + 1] << 16 | h[4 * i + 2] << 8 | h[4 * i + 3];
        data[20] = 0x80000000;
        data[31] = 0x00000280;
        set_target(0xff);
    }
    void TearDown() override
    {
        work_restart = nullptr;
        opt_debug = false;
    }

    // The target whose word 7 is this and whose other words are all ones.
    void set_target(uint32_t word7)
    {
        for (uint32_t &t : target)
            t = 0xffffffff;
        target[7] = word7;
    }

    // The quark hash of the header with this nonce, in hash word order.
    std::array<uint32_t, 8> hash_words(uint32_t nonce)
    {
        unsigned char header[80];
        for (int i = 0; i < 20; i++) {
            uint32_t w = i == 19 ? nonce : data[i];
            header[4 * i] = (unsigned char)(w >> 24);
            header[4 * i + 1] = (unsigned char)(w >> 16);
            header[4 * i + 2] = (unsigned char)(w >> 8);
            header[4 * i + 3] = (unsigned char)w;
        }
        unsigned char out[32];
        Hash9(out, header);
        std::array<uint32_t, 8> words;
        for (int i = 0; i < 8; i++)
            words[i] = (uint32_t)out[4 * i] | out[4 * i + 1] << 8 | out[4 * i + 2] << 16 |
                       (uint32_t)out[4 * i + 3] << 24;
        return words;
    }

    // One flag per miner thread of a four-thread run, so that a scan reading
    // a flag other than its own thread's shows.
    restart_slot slots[4];
    uint32_t data[32] = {};
    uint32_t target[8];
};

struct scan_case {
    const char *name;
    int thread;
    uint32_t first, last;
    int raised;  // the thread whose restart flag is raised, or -1
    uint32_t target7;  // target word 7; the other words are all ones
    int found;
    uint32_t word19, done;
};

TEST_F(QuarkScan, EdgeCases)
{
    const scan_case cases[] = {
        {"stops after hashing the last nonce", 0, 100, 104, -1, 0xff, 0, 104, 5},
        {"last nonce below the first: one nonce", 0, 100, 50, -1, 0xff, 0, 100, 1},
        {"restart already raised: one nonce", 0, 100, 200, 0, 0xff, 0, 100, 1},
        {"thread 1, its own flag raised: one nonce", 1, 100, 200, 1, 0xff, 0, 100, 1},
        {"thread 1, thread 0's flag raised: to the last nonce", 1, 100, 104, 0, 0xff, 0, 104, 5},
        {"first nonce 0 is hashed first", 0, 0, 0, -1, 0xff, 0, 0, 1},
        {"a hit stops the scan on its nonce", 0, LUCKY_NONCE - 5, LUCKY_NONCE + 20, -1, 0xff, 1, LUCKY_NONCE, 6},
        {"the hit is found as the first nonce", 0, LUCKY_NONCE, LUCKY_NONCE, -1, 0xff, 1, LUCKY_NONCE, 1},
        // Nonce 106 is the first from 100 on whose hash has word 7 below
        // 0x02000000 (0x0159999a).
        {"easy target: the first hash that meets it is a hit", 0, 100, 200, -1, 0x02000000, 1, 106, 7},
        {"easy target equal to the hit's word 7", 0, 100, 200, -1, 0x0159999a, 1, 106, 7},
    };
    for (const scan_case &c : cases) {
        SCOPED_TRACE(c.name);
        data[19] = c.first;
        for (int t = 0; t < 4; t++)
            slots[t].restart.store(t == c.raised);
        set_target(c.target7);
        uint32_t done = 0;
        EXPECT_EQ(scanhash_quark(c.thread, data, target, c.last, &done), c.found);
        EXPECT_EQ(data[19], c.word19);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(data[20], 0x80000000u) << "only word 19 changes";
    }
}

// Scanning a range hit after hit reports every nonce whose hash meets the
// target, each once and in order, and none other: at the targets of the
// quick filter's bound, at easier ones, and at a target equal to a hash.
TEST_F(QuarkScan, FindsExactlyTheNoncesThatMeetTheTarget)
{
    const uint32_t from = LUCKY_NONCE - 40, to = LUCKY_NONCE + 40;
    std::vector<std::array<uint32_t, 8>> hashes;
    for (uint32_t n = from; n <= to; n++)
        hashes.push_back(hash_words(n));
    // The hash of the range with the smallest word 7 above 0xff: as a target
    // it is met by itself, equal in every word, and by the hashes below it.
    std::array<uint32_t, 8> just_above = {};
    just_above[7] = 0xffffffff;
    for (const auto &h : hashes)
        if (h[7] > 0xff && h[7] < just_above[7])
            just_above = h;
    auto target_of = [](uint32_t word7) {
        std::array<uint32_t, 8> t;
        t.fill(0xffffffff);
        t[7] = word7;
        return t;
    };
    struct target_case {
        const char *name;
        std::array<uint32_t, 8> target;
    };
    const target_case cases[] = {
        {"word 7 0xff", target_of(0xff)},
        {"word 7 0x0fffffff", target_of(0x0fffffff)},
        {"word 7 0x80000000, lower words zero", {0, 0, 0, 0, 0, 0, 0, 0x80000000}},
        {"the smallest hash above 0xff", just_above},
        {"every hash meets it", target_of(0xffffffff)},
    };
    for (const target_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> expected, found;
        for (uint32_t n = from; n <= to; n++) {
            const auto &h = hashes[n - from];
            // The hash meets the target when, at the first word from 7 down
            // that differs, the hash's is the smaller.
            int i = 7;
            while (i > 0 && h[i] == c.target[i])
                i--;
            if (h[i] <= c.target[i])
                expected.push_back(n);
        }
        ASSERT_NE(std::find(expected.begin(), expected.end(), LUCKY_NONCE), expected.end());
        std::copy(c.target.begin(), c.target.end(), target);
        data[19] = from;
        for (;;) {
            uint32_t done = 0;
            if (!scanhash_quark(0, data, target, to, &done))
                break;
            found.push_back(data[19]);
            if (data[19] >= to)
                break;
            data[19]++;
        }
        EXPECT_EQ(found, expected);
    }
}

TEST_F(QuarkScan, TargetBelowTheHashIsNoHit)
{
    for (uint32_t &t : target)
        t = 0;
    target[7] = 0x000000f5;  // the lucky hash has word 7 0xf6
    data[19] = LUCKY_NONCE;
    uint32_t done = 0;
    EXPECT_EQ(scanhash_quark(0, data, target, LUCKY_NONCE, &done), 0);
}

TEST_F(QuarkScan, DebugLineShowsTheRange)
{
    opt_debug = true;
    data[19] = 0x10;
    uint32_t done;
    stderr_capture cap;
    scanhash_quark(3, data, target, 0x0c, &done);
    EXPECT_NE(cap.finish().find("Thr: 03, firstN: 00000010, maxN: 0000000c, ToDo: -4"), std::string::npos);
}

}  // namespace
