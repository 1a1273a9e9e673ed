#include "sph/skein512.h"

#include <string.h>

#include "sph/words.h"

namespace {

// Tweak word 1: block type in bits 56..61, first and final block flags.
constexpr uint64_t type_cfg = 4ull << 56;
constexpr uint64_t type_msg = 48ull << 56;
constexpr uint64_t type_out = 63ull << 56;
constexpr uint64_t first_block = 1ull << 62;
constexpr uint64_t final_block = 1ull << 63;

// Key schedule parity constant.
constexpr uint64_t c240 = 0x1bd11bdaa9fc1a22;

// Threefish-512 rotation amounts, by round mod 8 and word pair.
constexpr int rot[8][4] = {
    {46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39}, {44, 9, 54, 56},
    {39, 30, 34, 24}, {13, 50, 10, 17}, {25, 29, 39, 43}, {8, 35, 56, 22},
};

#define MIX(a, b, r)             \
    do {                         \
        a += b;                  \
        b = std::rotl(b, r) ^ a; \
    } while (0)

// Four rounds starting at round d (d mod 4 == 0). The word permutation
// after each round is folded into which words the next round pairs, so the
// words return to their places after four rounds.
#define FOUR_ROUNDS(d)                                   \
    do {                                                 \
        MIX(v0, v1, rot[(d) % 8][0]);                    \
        MIX(v2, v3, rot[(d) % 8][1]);                    \
        MIX(v4, v5, rot[(d) % 8][2]);                    \
        MIX(v6, v7, rot[(d) % 8][3]);                    \
        MIX(v2, v1, rot[(d + 1) % 8][0]);                \
        MIX(v4, v7, rot[(d + 1) % 8][1]);                \
        MIX(v6, v5, rot[(d + 1) % 8][2]);                \
        MIX(v0, v3, rot[(d + 1) % 8][3]);                \
        MIX(v4, v1, rot[(d + 2) % 8][0]);                \
        MIX(v6, v3, rot[(d + 2) % 8][1]);                \
        MIX(v0, v5, rot[(d + 2) % 8][2]);                \
        MIX(v2, v7, rot[(d + 2) % 8][3]);                \
        MIX(v6, v1, rot[(d + 3) % 8][0]);                \
        MIX(v0, v7, rot[(d + 3) % 8][1]);                \
        MIX(v2, v5, rot[(d + 3) % 8][2]);                \
        MIX(v4, v3, rot[(d + 3) % 8][3]);                \
    } while (0)

#define INJECT(s)                                        \
    do {                                                 \
        v0 += ks[(s) % 9];                               \
        v1 += ks[(s + 1) % 9];                           \
        v2 += ks[(s + 2) % 9];                           \
        v3 += ks[(s + 3) % 9];                           \
        v4 += ks[(s + 4) % 9];                           \
        v5 += ks[(s + 5) % 9] + ts[(s) % 3];             \
        v6 += ks[(s + 6) % 9] + ts[(s + 1) % 3];         \
        v7 += ks[(s + 7) % 9] + (s);                     \
    } while (0)

// Subkeys s and s+1 around eight rounds.
#define EIGHT_ROUNDS(s)      \
    do {                     \
        INJECT(s);           \
        FOUR_ROUNDS(0);      \
        INJECT(s + 1);       \
        FOUR_ROUNDS(4);      \
    } while (0)

// One UBI step: h = Threefish-512 of m under key h and tweak (t0, t1), xor m.
constexpr void ubi(uint64_t *h, const uint64_t *m, uint64_t t0, uint64_t t1)
{
    const uint64_t ks[9] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                            c240 ^ h[0] ^ h[1] ^ h[2] ^ h[3] ^ h[4] ^ h[5] ^ h[6] ^ h[7]};
    const uint64_t ts[3] = {t0, t1, t0 ^ t1};
    uint64_t v0 = m[0], v1 = m[1], v2 = m[2], v3 = m[3];
    uint64_t v4 = m[4], v5 = m[5], v6 = m[6], v7 = m[7];

    EIGHT_ROUNDS(0);
    EIGHT_ROUNDS(2);
    EIGHT_ROUNDS(4);
    EIGHT_ROUNDS(6);
    EIGHT_ROUNDS(8);
    EIGHT_ROUNDS(10);
    EIGHT_ROUNDS(12);
    EIGHT_ROUNDS(14);
    EIGHT_ROUNDS(16);
    INJECT(18);

    h[0] = v0 ^ m[0];
    h[1] = v1 ^ m[1];
    h[2] = v2 ^ m[2];
    h[3] = v3 ^ m[3];
    h[4] = v4 ^ m[4];
    h[5] = v5 ^ m[5];
    h[6] = v6 ^ m[6];
    h[7] = v7 ^ m[7];
}

#undef EIGHT_ROUNDS
#undef INJECT
#undef FOUR_ROUNDS
#undef MIX

struct chaining_value {
    uint64_t w[8];
};

// The chaining value after the configuration block under a zero key:
// schema "SHA3", version 1, 512 output bits, no tree.
constexpr chaining_value config_iv()
{
    chaining_value iv{};
    const uint64_t config[8] = {0x0000000133414853, 512, 0, 0, 0, 0, 0, 0};
    ubi(iv.w, config, 32, type_cfg | first_block | final_block);
    return iv;
}

constexpr chaining_value skein512_iv = config_iv();

// A full message block that is not the last; count: message bytes before it.
void message_block(uint64_t *h, const unsigned char *block, uint64_t count)
{
    uint64_t m[8];
    load64s(m, block, 8);
    ubi(h, m, count + 64, type_msg | (count == 0 ? first_block : 0));
}

}  // namespace

void sph_skein512_init(sph_skein512_context *cc)
{
    memcpy(cc->h, skein512_iv.w, sizeof cc->h);
    cc->count = 0;
    cc->ptr = 0;
}

// The last block goes through with the final flag, so a full block is only
// compressed once more data follows it.
void sph_skein512(sph_skein512_context *cc, const void *data, size_t len)
{
    if (len == 0)  // data may then be null, which memcpy does not allow
        return;
    const unsigned char *p = (const unsigned char *)data;
    size_t room = 64 - cc->ptr;
    if (len > room) {
        if (cc->ptr) {
            memcpy(cc->buf + cc->ptr, p, room);
            p += room;
            len -= room;
            message_block(cc->h, cc->buf, cc->count);
            cc->count += 64;
            cc->ptr = 0;
        }
        while (len > 64) {
            message_block(cc->h, p, cc->count);
            cc->count += 64;
            p += 64;
            len -= 64;
        }
    }
    memcpy(cc->buf + cc->ptr, p, len);
    cc->ptr += len;
}

void sph_skein512_close(sph_skein512_context *cc, void *dst)
{
    size_t n = cc->ptr;
    memset(cc->buf + n, 0, 64 - n);
    uint64_t pos = cc->count + n;
    uint64_t first = cc->count == 0 ? first_block : 0;
    uint64_t m[8];
    load64s(m, cc->buf, 8);
    ubi(cc->h, m, pos, type_msg | first | final_block);

    const uint64_t counter[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    ubi(cc->h, counter, 8, type_out | first_block | final_block);
    store64s(dst, cc->h, 8);
}
