#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "sph/jh512.h"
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

// The digest of msg fed in pieces of the given sizes; the remainder goes in a
// last call. The message sits one byte past an aligned start.
bytes digest(const bytes &msg, std::vector<size_t> pieces = {})
{
    bytes shifted(msg.size() + 1);
    if (!msg.empty())
        memcpy(shifted.data() + 1, msg.data(), msg.size());
    const unsigned char *p = shifted.data() + 1;
    size_t left = msg.size();
    sph_jh512_context cc;
    sph_jh512_init(&cc);
    for (size_t n : pieces) {
        sph_jh512(&cc, p, n);
        p += n;
        left -= n;
    }
    sph_jh512(&cc, p, left);
    bytes out(64);
    sph_jh512_close(&cc, out.data());
    return out;
}

TEST(Jh512, KnownAnswersInOneCallSplitAnywhereAndByteByByte)
{
    auto vectors = function_vectors("jh512");
    ASSERT_FALSE(vectors.empty());
    for (const auto &v : vectors) {
        std::string want = hex(v.digest);
        ASSERT_EQ(hex(digest(v.msg)), want) << v.label;
        for (size_t cut = 0; cut <= v.msg.size(); cut++)
            ASSERT_EQ(hex(digest(v.msg, {cut})), want) << v.label << ", split at " << cut;
        ASSERT_EQ(hex(digest(v.msg, std::vector<size_t>(v.msg.size(), 1))), want) << v.label << ", bytewise";
    }
}

TEST(Jh512, ChainStepsFromTheirInputs)
{
    int checked = 0;
    for (const auto &c : chain_vectors())
        for (size_t i = 1; i < c.steps.size(); i++)
            if (c.steps[i].fn == "jh512") {
                EXPECT_EQ(hex(digest(c.steps[i - 1].digest)), hex(c.steps[i].digest))
                    << c.label << ", step " << c.steps[i].step;
                checked++;
            }
    EXPECT_GT(checked, 0);
}

TEST(Jh512, NoDigestIsThatOfAWrongVariant)
{
    auto wrong = wrong_version_digests();
    ASSERT_FALSE(wrong.empty());
    auto messages = function_vectors("jh512");
    messages.insert(messages.end(), wrong.begin(), wrong.end());
    for (const auto &m : messages) {
        std::string got = hex(digest(m.msg));
        for (const auto &w : wrong)
            EXPECT_NE(got, hex(w.digest)) << m.label << " gives the digest of " << w.label;
    }
}

TEST(Jh512, InitRestoresAUsedOrAbandonedContext)
{
    bytes msg(300);
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = (unsigned char)(i * 37 + 11);
    bytes first(64), again(64), after_abandon(64);
    sph_jh512_context cc;
    sph_jh512_init(&cc);
    sph_jh512(&cc, msg.data(), msg.size());
    sph_jh512_close(&cc, first.data());

    sph_jh512_init(&cc);
    sph_jh512(&cc, msg.data(), msg.size());
    sph_jh512_close(&cc, again.data());

    sph_jh512_init(&cc);
    sph_jh512(&cc, msg.data(), 150);  // left with whole blocks absorbed and a partial one
    sph_jh512_init(&cc);
    sph_jh512(&cc, msg.data(), msg.size());
    sph_jh512_close(&cc, after_abandon.data());

    EXPECT_EQ(hex(again), hex(first));
    EXPECT_EQ(hex(after_abandon), hex(first));
    EXPECT_EQ(hex(first), hex(digest(msg)));
}

TEST(Jh512, EmptyCallsWithoutDataChangeNothing)
{
    bytes msg = {'a', 'b', 'c'}, got(64);
    sph_jh512_context cc;
    sph_jh512_init(&cc);
    sph_jh512(&cc, nullptr, 0);
    sph_jh512(&cc, msg.data(), msg.size());
    sph_jh512(&cc, nullptr, 0);
    sph_jh512_close(&cc, got.data());
    EXPECT_EQ(hex(got), hex(digest(msg)));

    sph_jh512_init(&cc);
    sph_jh512(&cc, nullptr, 0);
    sph_jh512_close(&cc, got.data());
    EXPECT_EQ(hex(got), hex(digest({})));
}

}  // namespace
