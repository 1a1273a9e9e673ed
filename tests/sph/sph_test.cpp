// The six hash functions of sph/ through one table: every test runs on each
// of them against the known-answer file.

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "sph/blake512.h"
#include "sph/bmw512.h"
#include "sph/groestl512.h"
#include "sph/jh512.h"
#include "sph/keccak512.h"
#include "sph/skein512.h"
#include "tests/sph/vectors.h"

namespace {

using bytes = std::vector<unsigned char>;

// One function behind plain pointers over an untyped context.
struct sph_function {
    const char *name;  // as the known-answer file names it
    size_t context_size;
    void (*init)(void *cc);
    void (*update)(void *cc, const void *data, size_t len);
    void (*close)(void *cc, void *dst);
};

template <typename Context, void (*Init)(Context *), void (*Update)(Context *, const void *, size_t),
          void (*Close)(Context *, void *)>
constexpr sph_function adapt(const char *name)
{
    return {name, sizeof(Context), [](void *cc) { Init(static_cast<Context *>(cc)); },
            [](void *cc, const void *data, size_t len) { Update(static_cast<Context *>(cc), data, len); },
            [](void *cc, void *dst) { Close(static_cast<Context *>(cc), dst); }};
}

const sph_function functions[] = {
    adapt<sph_blake512_context, sph_blake512_init, sph_blake512, sph_blake512_close>("blake512"),
    adapt<sph_bmw512_context, sph_bmw512_init, sph_bmw512, sph_bmw512_close>("bmw512"),
    adapt<sph_groestl512_context, sph_groestl512_init, sph_groestl512, sph_groestl512_close>("groestl512"),
    adapt<sph_jh512_context, sph_jh512_init, sph_jh512, sph_jh512_close>("jh512"),
    adapt<sph_keccak512_context, sph_keccak512_init, sph_keccak512, sph_keccak512_close>("keccak512"),
    adapt<sph_skein512_context, sph_skein512_init, sph_skein512, sph_skein512_close>("skein512"),
};

void PrintTo(const sph_function &fn, std::ostream *os)
{
    *os << fn.name;
}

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

// A context of exactly the function's size on the heap, so that
// AddressSanitizer sees a write past its end. It starts as garbage, as an
// uninitialised one on the stack would.
class context {
public:
    explicit context(const sph_function &fn) : fn_(fn), mem_(new unsigned char[fn.context_size])
    {
        memset(mem_.get(), 0xa5, fn.context_size);
    }
    void init() { fn_.init(mem_.get()); }
    void update(const void *data, size_t len) { fn_.update(mem_.get(), data, len); }
    std::string close()
    {
        bytes out(64);
        fn_.close(mem_.get(), out.data());
        return hex(out);
    }

private:
    const sph_function &fn_;
    std::unique_ptr<unsigned char[]> mem_;
};

// The digest of msg fed in pieces of the given sizes, the rest in a last
// update, read from an exact-size copy that starts offset bytes past an
// aligned address.
std::string digest(const sph_function &fn, const bytes &msg, const std::vector<size_t> &pieces = {},
                   size_t offset = 1)
{
    bytes copy(offset + msg.size());
    if (!msg.empty())
        memcpy(copy.data() + offset, msg.data(), msg.size());
    const unsigned char *p = copy.data() + offset;
    size_t left = msg.size();
    context cc(fn);
    cc.init();
    for (size_t n : pieces) {
        cc.update(p, n);
        p += n;
        left -= n;
    }
    cc.update(p, left);
    return cc.close();
}

bytes pattern(size_t len, unsigned mul, unsigned add)
{
    bytes b(len);
    for (size_t i = 0; i < len; i++)
        b[i] = (unsigned char)(i * mul + add);
    return b;
}

class HashFunction : public testing::TestWithParam<sph_function> {};

TEST_P(HashFunction, KnownAnswersInOneUpdateSplitAnywhereAndByteByByte)
{
    const sph_function &fn = GetParam();
    auto vectors = function_vectors(fn.name);
    ASSERT_FALSE(vectors.empty()) << "no vectors of " << fn.name << " in " << KORVALD_VECTORS;
    for (const auto &v : vectors) {
        SCOPED_TRACE(std::string(fn.name) + ": " + v.label + ", " + std::to_string(v.msg.size()) +
                     " bytes");
        const std::string want = hex(v.digest);
        ASSERT_EQ(digest(fn, v.msg, {}, 0), want) << "one update, aligned";
        ASSERT_EQ(digest(fn, v.msg), want) << "one update, unaligned";
        for (size_t k = 0; k <= v.msg.size(); k++)
            ASSERT_EQ(digest(fn, v.msg, {k}), want) << "split at " << k;
        ASSERT_EQ(digest(fn, v.msg, std::vector<size_t>(v.msg.size(), 1)), want) << "byte by byte";
    }
}

// Each step of the chain that this function computes, from the step before
// it (the 80-byte header for step 1): the 80- and 64-byte inputs the chain
// gives it.
TEST_P(HashFunction, ComputesItsStepsOfTheChain)
{
    const sph_function &fn = GetParam();
    auto chains = chain_vectors();
    ASSERT_FALSE(chains.empty()) << "no chain vectors in " << KORVALD_VECTORS;
    int checked = 0;
    for (const auto &c : chains)
        for (size_t i = 0; i < c.steps.size(); i++) {
            if (c.steps[i].fn != fn.name)
                continue;
            const bytes &in = i ? c.steps[i - 1].digest : c.header;
            EXPECT_EQ(digest(fn, in), hex(c.steps[i].digest))
                << fn.name << ": " << c.label << ", step " << c.steps[i].step;
            checked++;
        }
    EXPECT_GT(checked, 0) << "no chain step uses " << fn.name;
}

// Close variants (other rounds, padding or versions) must not slip through:
// none of their digests comes out for their own messages or for ours.
TEST_P(HashFunction, NoDigestIsThatOfAWrongVersion)
{
    const sph_function &fn = GetParam();
    auto wrong = wrong_version_digests();
    ASSERT_FALSE(wrong.empty()) << "no wrong-version digests in " << KORVALD_VECTORS;
    auto messages = function_vectors(fn.name);
    ASSERT_FALSE(messages.empty()) << "no vectors of " << fn.name << " in " << KORVALD_VECTORS;
    messages.insert(messages.end(), wrong.begin(), wrong.end());
    for (const auto &m : messages) {
        const std::string got = digest(fn, m.msg);
        for (const auto &w : wrong)
            EXPECT_NE(got, hex(w.digest))
                << fn.name << ": " << m.label << " gives the digest of " << w.label;
    }
}

// Init starts afresh whatever the context went through: garbage, a close, an
// update after a close, or a message abandoned with whole blocks compressed
// and part of one waiting (150 bytes is that for every block size here).
TEST_P(HashFunction, InitAfterCloseOrAnAbandonedMessageGivesTheSameDigest)
{
    const sph_function &fn = GetParam();
    const bytes msg = pattern(300, 37, 11), other(77, 0x5c);
    const std::string want = digest(fn, msg);
    context cc(fn);
    auto again = [&] {
        cc.init();
        cc.update(msg.data(), msg.size());
        return cc.close();
    };

    EXPECT_EQ(again(), want) << fn.name << ": first use";
    EXPECT_EQ(again(), want) << fn.name << ": after close";
    cc.update(other.data(), other.size());
    EXPECT_EQ(again(), want) << fn.name << ": after an update past close";
    cc.init();
    cc.update(msg.data(), 150);
    EXPECT_EQ(again(), want) << fn.name << ": after 150 bytes abandoned";
}

// An update of no bytes may pass a null pointer and changes nothing: at the
// start, between pieces, at the end, and as all there is of the message.
TEST_P(HashFunction, EmptyUpdatesWithANullPointerChangeNothing)
{
    const sph_function &fn = GetParam();
    for (const bytes &msg : {bytes{}, bytes{'a', 'b', 'c'}, pattern(150, 1, 0x3c)}) {
        const size_t cut = msg.size() < 64 ? msg.size() : 64;
        context cc(fn);
        cc.init();
        cc.update(nullptr, 0);
        if (cut)
            cc.update(msg.data(), cut);
        cc.update(nullptr, 0);
        if (msg.size() > cut)
            cc.update(msg.data() + cut, msg.size() - cut);
        cc.update(nullptr, 0);
        EXPECT_EQ(cc.close(), digest(fn, msg)) << fn.name << ": " << msg.size() << " bytes";
    }
    context cc(fn);
    cc.init();
    EXPECT_EQ(cc.close(), digest(fn, {})) << fn.name << ": no update at all";
}

INSTANTIATE_TEST_SUITE_P(All, HashFunction, testing::ValuesIn(functions),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
