/*
 * Checks fulltest(), which tells whether a hash meets a target, and diff_to_target(), which turns
 * a difficulty into a target, on 256-bit numbers of eight 32-bit words. Word 7 is the most
 * significant, and the tables write the words in reading order through u256::from_high(). The log
 * test also sets the global debug options and puts them back to false at its end.
 */
#include "pool/target.h"

#include <gtest/gtest.h>

#include <string>

#include "pool/state.h"
#include "tests/pool/stderr_capture.h"

// Eight words written from word 7 down to word 0, as the values read.
struct u256 {
    uint32_t w[8];
    // The first value lands in w[7] and the eighth in w[0]. A shorter list leaves the low words 0;
    // more than eight values would write in front of the array.
    static u256 from_high(std::initializer_list<uint32_t> high_first)
    {
        u256 v = {};
        int i = 7;
        for (uint32_t x : high_first)
            v.w[i--] = x;
        return v;
    }
};

TEST(fulltest, compares_from_the_most_significant_word)
{
    // The 5 in word 0 leaves room for hashes one above and one below that differ in the least
    // significant word alone.
    const u256 target = u256::from_high({0, 0xffff0000, 0, 0, 0, 0, 0, 5});
    struct {
        const char *name;
        u256 hash;
        bool meets;
    } cases[] = {
        {"equal", target, true},
        {"word 0 one above", u256::from_high({0, 0xffff0000, 0, 0, 0, 0, 0, 6}), false},
        {"word 0 one below", u256::from_high({0, 0xffff0000, 0, 0, 0, 0, 0, 4}), true},
        {"word 7 above", u256::from_high({1, 0, 0, 0, 0, 0, 0, 0}), false},
        {"word 6 smaller, lower words larger",
         u256::from_high({0, 0xfffeffff, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fulltest(c.hash.w, target.w), c.meets) << c.name;

    // The top words differ in the sign bit: compared as signed numbers, 0x80000000 would be
    // negative and the hash would seem the larger one.
    const u256 low_word7 = u256::from_high({0x7fffffff, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u});
    const u256 high_target = u256::from_high({0x80000000, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(fulltest(low_word7.w, high_target.w));
}

TEST(fulltest, debug_output_is_one_message_of_three_lines)
{
    // The two differ only in word 0, 0xdeadbeef against 1, so this hash misses the target, and
    // with the roles swapped it meets it.
    const u256 hash = u256::from_high({0, 0x0000abcd, 0, 0, 0, 0, 0, 0xdeadbeef});
    const u256 target = u256::from_high({0, 0x0000abcd, 0, 0, 0, 0, 0, 0x00000001});
    // Sixteen digits for words 7 and 6, forty zeros for words 5 to 1 and eight digits for word 0
    // make 64.
    const std::string hash_hex =
        "000000000000abcd" + std::string(40, '0') + "deadbeef";
    const std::string target_hex =
        "000000000000abcd" + std::string(40, '0') + "00000001";

    struct {
        bool debug, hashdebug;
        const u256 &h, &t;
        std::string message;  // after the stamp; empty: nothing logged
    } cases[] = {
        {false, false, hash, target, ""},
        {true, false, hash, target,
         "DEBUG: hash > target (false positive)\nHash:   " + hash_hex + "\nTarget: " + target_hex +
             "\n"},
        {false, true, target, hash,
         "DEBUG: hash <= target\nHash:   " + target_hex + "\nTarget: " + hash_hex + "\n"},
    };
    for (const auto &c : cases) {
        // Both options are set for each case, so none carries over from the one before.
        opt_debug = c.debug;
        opt_hashdebug = c.hashdebug;
        stderr_capture cap;
        fulltest(c.h.w, c.t.w);
        std::string out = cap.finish();
        if (c.message.empty()) {
            EXPECT_EQ(out, "");
        } else {
            // The stamp varies from run to run, so it is measured and cut off before the exact
            // comparison.
            size_t stamp = stamp_length(out);
            ASSERT_GT(stamp, 0u) << out;
            EXPECT_EQ(out.substr(stamp), c.message);
        }
    }
    opt_debug = opt_hashdebug = false;
}

// The target is that of difficulty 1, 0xffff0000 in word 6, divided by the difficulty. For 0.5 it
// doubles to 0x1fffe0000, so the carry puts 1 in word 7; for 4294967296, which is 2^32, it moves
// down one whole word. Below about 2.328e-10 the quotient no longer fits in 256 bits, and the
// target is all ones, as it is for 0; 2.3e-10 lies just under that limit. A double has 53
// significant bits, hence the zeros in the lower words.
TEST(diff_to_target, worked_conversions)
{
    const uint32_t ones = 0xffffffff;
    struct {
        double diff;
        u256 want;
    } cases[] = {
        {1.0, u256::from_high({0, 0xffff0000, 0, 0, 0, 0, 0, 0})},
        {1.0 / 65536, u256::from_high({0x0000ffff, 0, 0, 0, 0, 0, 0, 0})},
        {0.5, u256::from_high({0x00000001, 0xfffe0000, 0, 0, 0, 0, 0, 0})},
        {2.0, u256::from_high({0, 0x7fff8000, 0, 0, 0, 0, 0, 0})},
        {65536.0, u256::from_high({0, 0x0000ffff, 0, 0, 0, 0, 0, 0})},
        {4294967296.0, u256::from_high({0, 0, 0xffff0000, 0, 0, 0, 0, 0})},
        {0.0, u256::from_high({ones, ones, ones, ones, ones, ones, ones, ones})},
        {1e-10, u256::from_high({ones, ones, ones, ones, ones, ones, ones, ones})},
        {2.3e-10, u256::from_high({ones, ones, ones, ones, ones, ones, ones, ones})},
        // The low bits are those of the rounded double quotient, not of
        // the exact one (which would end in ...49249249).
        {7.0, u256::from_high({0, 0x24922492, 0x49249200, 0, 0, 0, 0, 0})},
        {1000.0, u256::from_high({0, 0x004188f5, 0xc28f5c28, 0, 0, 0, 0, 0})},
        {0.3, u256::from_high({0x00000003, 0x55520000, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto &c : cases) {
        uint32_t target[8];
        for (uint32_t &w : target)
            w = 0x5a5a5a5a;  // every word must be overwritten
        diff_to_target(target, c.diff);
        // Word by word, so that a failure names the word that is off.
        for (int i = 7; i >= 0; i--)
            EXPECT_EQ(target[i], c.want.w[i]) << "difficulty " << c.diff << ", word " << i;
    }
}
