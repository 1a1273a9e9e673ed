#include "sph/skein512.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sph/vectors.h"

namespace {

using bytes = std::vector<unsigned char>;

std::string hex(const bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// The message fed in the given pieces (their sizes sum to its length).
bytes digest_in_pieces(const bytes &msg, const std::vector<size_t> &pieces)
{
    sph_skein512_context cc;
    sph_skein512_init(&cc);
    size_t at = 0;
    for (size_t n : pieces) {
        sph_skein512(&cc, msg.data() + at, n);
        at += n;
    }
    bytes out(64);
    sph_skein512_close(&cc, out.data());
    return out;
}

bytes digest(const bytes &msg)
{
    return digest_in_pieces(msg, {msg.size()});
}

TEST(Skein512, KnownAnswersInOneUpdateEverySplitAndByteByByte)
{
    auto vectors = function_vectors("skein512");
    ASSERT_FALSE(vectors.empty());
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.label + ", " + std::to_string(v.msg.size()) + " bytes");
        const std::string want = hex(v.digest);
        ASSERT_EQ(hex(digest(v.msg)), want);
        for (size_t k = 0; k <= v.msg.size(); k++)
            ASSERT_EQ(hex(digest_in_pieces(v.msg, {k, v.msg.size() - k})), want) << "split at " << k;
        EXPECT_EQ(hex(digest_in_pieces(v.msg, std::vector<size_t>(v.msg.size(), 1))), want);
    }
}

// Each step of the chain that this function computes, from the step before
// it (the 80-byte header for step 1): the 80- and 64-byte path the chain uses.
TEST(Skein512, ChainSteps)
{
    auto chains = chain_vectors();
    ASSERT_FALSE(chains.empty());
    int steps = 0;
    for (const auto &c : chains) {
        for (size_t i = 0; i < c.steps.size(); i++) {
            if (c.steps[i].fn != "skein512")
                continue;
            const bytes &in = i ? c.steps[i - 1].digest : c.header;
            EXPECT_EQ(hex(digest(in)), hex(c.steps[i].digest)) << c.label << ", step " << c.steps[i].step;
            steps++;
        }
    }
    EXPECT_GT(steps, 0);
}

TEST(Skein512, NoDigestIsThatOfAWrongVersion)
{
    auto wrong = wrong_version_digests();
    ASSERT_FALSE(wrong.empty());
    std::vector<bytes> messages;
    for (const auto &w : wrong)
        messages.push_back(w.msg);
    for (const auto &v : function_vectors("skein512"))
        messages.push_back(v.msg);
    for (const auto &msg : messages) {
        const std::string got = hex(digest(msg));
        for (const auto &w : wrong)
            EXPECT_NE(got, hex(w.digest)) << w.label;
    }
}

// A context is reusable after init, whether it was closed or abandoned with
// a partial block waiting.
TEST(Skein512, ContextReusedAfterInit)
{
    bytes msg(200), other(77, 0x5c);
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = (unsigned char)(i * 7 + 3);
    const bytes want = digest(msg);

    sph_skein512_context cc;
    bytes out(64);
    sph_skein512_init(&cc);
    sph_skein512(&cc, msg.data(), msg.size());
    sph_skein512_close(&cc, out.data());
    ASSERT_EQ(out, want);

    sph_skein512_init(&cc);
    sph_skein512(&cc, msg.data(), msg.size());
    sph_skein512_close(&cc, out.data());
    EXPECT_EQ(out, want) << "after close";

    sph_skein512(&cc, other.data(), other.size());
    sph_skein512_init(&cc);
    sph_skein512(&cc, msg.data(), msg.size());
    sph_skein512_close(&cc, out.data());
    EXPECT_EQ(out, want) << "after an abandoned update";
}

// Empty updates change nothing, and may pass a null pointer.
TEST(Skein512, EmptyUpdatesWithNullData)
{
    bytes msg(150);
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = (unsigned char)(i ^ 0x3c);
    sph_skein512_context cc;
    bytes out(64);
    sph_skein512_init(&cc);
    sph_skein512(&cc, nullptr, 0);
    sph_skein512(&cc, msg.data(), 64);
    sph_skein512(&cc, nullptr, 0);
    sph_skein512(&cc, msg.data() + 64, 86);
    sph_skein512(&cc, nullptr, 0);
    sph_skein512_close(&cc, out.data());
    EXPECT_EQ(out, digest(msg));
}

}  // namespace
