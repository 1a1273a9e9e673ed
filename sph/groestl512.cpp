// Groestl-512 in the table form: SubBytes and MixBytes of one byte are one
// look-up of a 64-bit column, so a round is 128 look-ups and XORs per
// permutation. Columns are little-endian words (row r in bits 8r..8r+7), the
// byte order of the message in memory, so blocks load without swapping.

#include "sph/groestl512.h"

#include <string.h>

#include <array>

#include "sph/block_buffer.h"
#include "sph/words.h"

namespace {

constexpr size_t block_size = 128;
static_assert(sizeof sph_groestl512_context::buf == block_size);
constexpr int rounds = 14;

constexpr uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (int i = 0; i < 8; i++) {
        if (b & 1)
            p ^= a;
        b >>= 1;
        a = (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    }
    return p;
}

constexpr uint8_t rotl8(uint8_t v, int k) { return (uint8_t)((v << k) | (v >> (8 - k))); }

// The AES S-box: the inverse in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, then
// the affine map with constant 0x63. p runs through the powers of the
// generator 3 and q through those of its inverse 0xf6, so q is always the
// inverse of p; 0 has none and maps to 0x63. One walk of 255 steps rather
// than a power per byte keeps the compile-time work within clang's limit.
constexpr std::array<uint8_t, 256> make_sbox()
{
    std::array<uint8_t, 256> s{};
    uint8_t p = 1, q = 1;
    do {
        p = gf_mul(p, 3);
        q = gf_mul(q, 0xf6);
        s[p] = (uint8_t)(0x63 ^ q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4));
    } while (p != 1);
    s[0] = 0x63;
    return s;
}
constexpr auto sbox = make_sbox();
static_assert(sbox[0] == 0x63 && sbox[1] == 0x7c && sbox[0x53] == 0xed && sbox[0xff] == 0x16);

// table[r][x]: the column MixBytes makes of S(x) standing in row r, for the
// circulant matrix with first row 02 02 03 04 05 03 05 07.
constexpr std::array<std::array<uint64_t, 256>, 8> make_tables()
{
    constexpr uint8_t row0[8] = {2, 2, 3, 4, 5, 3, 5, 7};
    std::array<std::array<uint64_t, 256>, 8> t{};
    for (int x = 0; x < 256; x++) {
        uint8_t times[8];
        for (int k = 0; k < 8; k++)
            times[k] = gf_mul(row0[k], sbox[x]);
        for (int r = 0; r < 8; r++)
            for (int i = 0; i < 8; i++)
                t[r][x] |= (uint64_t)times[(r - i + 8) % 8] << (8 * i);
    }
    return t;
}
constexpr auto table = make_tables();

// ShiftBytes: row r of output column j comes from input column j + shift[r].
constexpr int shift_p[8] = {0, 1, 2, 3, 4, 5, 6, 11};
constexpr int shift_q[8] = {1, 3, 5, 11, 0, 2, 4, 6};

// AddRoundConstant of round r, column j: P adds (j << 4) ^ r to row 0; Q
// complements every byte and adds (j << 4) ^ r to row 7.
struct round_constants {
    uint64_t p[rounds][16], q[rounds][16];
};
constexpr round_constants make_round_constants()
{
    round_constants rc{};
    for (int r = 0; r < rounds; r++)
        for (int j = 0; j < 16; j++) {
            rc.p[r][j] = (uint64_t)(j << 4 ^ r);
            rc.q[r][j] = ~((uint64_t)(j << 4 ^ r) << 56);
        }
    return rc;
}
constexpr round_constants added = make_round_constants();

inline uint64_t lookup(const uint64_t *c, int j, const int *shift, int r)
{
    return table[r][(c[(j + shift[r]) & 15] >> (8 * r)) & 0xff];
}

// One round of P (is_q false) or Q: AddRoundConstant, then SubBytes,
// ShiftBytes and MixBytes through the tables. The columns stay in registers
// as far as they fit and each byte is shifted out of its column.
template <bool is_q>
__attribute__((always_inline)) inline void groestl_round(uint64_t *out, const uint64_t *in, int r)
{
    constexpr const int *shift = is_q ? shift_q : shift_p;
    const uint64_t *k = is_q ? added.q[r] : added.p[r];
    uint64_t c[16];
    for (int j = 0; j < 16; j++)
        c[j] = in[j] ^ k[j];
#pragma GCC unroll 16
    for (int j = 0; j < 16; j++)
        out[j] = lookup(c, j, shift, 0) ^ lookup(c, j, shift, 1) ^ lookup(c, j, shift, 2) ^
                 lookup(c, j, shift, 3) ^ lookup(c, j, shift, 4) ^ lookup(c, j, shift, 5) ^
                 lookup(c, j, shift, 6) ^ lookup(c, j, shift, 7);
}

template <bool is_q>
void permute(uint64_t *x)
{
    uint64_t t[16];
    for (int r = 0; r < rounds; r += 2) {
        groestl_round<is_q>(t, x, r);
        groestl_round<is_q>(x, t, r + 1);
    }
}

// h = P(h ^ m) ^ Q(m) ^ h
void compress(uint64_t *h, const unsigned char *block)
{
    uint64_t m[16], p[16];
    for (int j = 0; j < 16; j++) {
        m[j] = load64(block + 8 * j);
        p[j] = h[j] ^ m[j];
    }
    permute<false>(p);
    permute<true>(m);
    for (int j = 0; j < 16; j++)
        h[j] ^= p[j] ^ m[j];
}

}  // namespace

void sph_groestl512_init(sph_groestl512_context *cc)
{
    memset(cc->h, 0, sizeof cc->h);
    cc->h[15] = __builtin_bswap64(512);  // the digest size in bits, big-endian in the last bytes
    cc->ptr = 0;
    cc->blocks = 0;
}

void sph_groestl512(sph_groestl512_context *cc, const void *data, size_t len)
{
    sph_buffered_update(cc->buf, cc->ptr, data, len, [cc](const unsigned char *block) {
        compress(cc->h, block);
        cc->blocks++;
    });
}

// Padding: 0x80, zeros, and the number of blocks including the padding as a
// 64-bit big-endian count in the last 8 bytes. The output is the last 64 bytes
// of P(h) ^ h.
void sph_groestl512_close(sph_groestl512_context *cc, void *dst)
{
    size_t n = cc->ptr;
    cc->buf[n++] = 0x80;
    if (n > block_size - 8) {
        memset(cc->buf + n, 0, block_size - n);
        compress(cc->h, cc->buf);
        cc->blocks++;
        n = 0;
    }
    memset(cc->buf + n, 0, block_size - 8 - n);
    store64_be(cc->buf + block_size - 8, cc->blocks + 1);
    compress(cc->h, cc->buf);

    uint64_t x[16];
    memcpy(x, cc->h, sizeof x);
    permute<false>(x);
    unsigned char *out = static_cast<unsigned char *>(dst);
    for (int j = 8; j < 16; j++)
        store64(out + 8 * (j - 8), x[j] ^ cc->h[j]);
}
