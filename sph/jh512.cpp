// JH-512 in the bit-slice form of E8. The 1024-bit state is eight 128-bit
// words x0..x7; bit i of x0, x2, x4, x6 forms 4-bit element 2i of the grouped
// state and bit i of x1, x3, x5, x7 element 2i + 1. The S-boxes and L then act
// bitwise, and the permutation P8 reduces, up to a relabelling of bit
// positions that repeats every 7 rounds, to swapping bit groups of size
// 1, 2, 4, ..., 64 in the odd words. The round constants are laid out in the
// same relabelled positions. Words are held as little-endian 64-bit halves;
// the swaps only XOR bit positions, which that byte order leaves intact.

#include "sph/jh512.h"

#include <string.h>

#include <array>
#include <bit>

static_assert(std::endian::native == std::endian::little, "the state is loaded little-endian");

namespace {

constexpr size_t block_size = 64;
constexpr int rounds = 42;

// Bit-sliced round constants: a[r][half] for the even words, b[r][half] for
// the odd words.
struct round_constants {
    uint64_t a[rounds][2], b[rounds][2];
};

// Multiplication by x in GF(2^4) modulo x^4 + x + 1; bit 3 is the first bit
// of an element.
constexpr uint8_t times2(uint8_t v) { return (uint8_t)(((v << 1) & 15) ^ ((v & 8) ? 3 : 0)); }

// R6 with an all-zero round constant, on 64 elements: S-box S0, L on each
// pair, then P6 = phi o P' o pi.
constexpr void r6(uint8_t *e)
{
    constexpr uint8_t s0[16] = {9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14};
    uint8_t w[64], p[64];
    for (int i = 0; i < 64; i += 2) {
        uint8_t a = s0[e[i]], b = s0[e[i + 1]];
        uint8_t d = b ^ times2(a);
        w[i] = a ^ times2(d);
        w[i + 1] = d;
    }
    for (int i = 0; i < 64; i += 4) {
        uint8_t t = w[i + 2];
        w[i + 2] = w[i + 3];
        w[i + 3] = t;
    }
    for (int i = 0; i < 32; i++) {
        p[i] = w[2 * i];
        p[i + 32] = w[2 * i + 1];
    }
    for (int i = 32; i < 64; i += 2) {
        e[i] = p[i + 1];
        e[i + 1] = p[i];
    }
    for (int i = 0; i < 32; i++)
        e[i] = p[i];
}

// Round r's constant is C_r, with C_0 the first 256 fractional bits of
// sqrt(2) and C_{r+1} = R6(C_r). Bit position x of the sliced words holds, in
// round r, the element pair rotr^r(x) (a 7-bit rotation); its even element
// takes the constant bit 2 * pair, its odd element 2 * pair + 1.
constexpr round_constants make_round_constants()
{
    constexpr uint64_t sqrt2[4] = {0x6a09e667f3bcc908, 0xb2fb1366ea957d3e, 0x3adec17512775099,
                                   0xda2f590b0667322a};
    uint8_t e[64] = {};
    for (int i = 0; i < 64; i++)
        e[i] = (uint8_t)(sqrt2[i / 16] >> (60 - 4 * (i % 16)) & 15);
    round_constants rc{};
    for (int r = 0; r < rounds; r++) {
        for (int x = 0; x < 128; x++) {
            int pair = x;
            for (int k = 0; k < r % 7; k++)
                pair = (pair >> 1) | ((pair & 1) << 6);
            auto bit = [&](int i) { return (uint64_t)(e[i / 4] >> (3 - i % 4) & 1); };
            int word = x / 64, shift = (x % 64) ^ 7;  // bit order within little-endian bytes
            rc.a[r][word] |= bit(2 * pair) << shift;
            rc.b[r][word] |= bit(2 * pair + 1) << shift;
        }
        r6(e);
    }
    return rc;
}
constexpr round_constants constants = make_round_constants();
static_assert(constants.a[0][0] == 0x67f815dfa2ded572, "C_0's even bits, first byte 0x72");

// The two S-boxes S0 and S1 as one circuit, chosen bit by bit by c.
__attribute__((always_inline)) constexpr void sbox(uint64_t &x0, uint64_t &x1, uint64_t &x2, uint64_t &x3, uint64_t c)
{
    x3 = ~x3;
    x0 ^= ~x2 & c;
    uint64_t t = c ^ (x0 & x1);
    x0 ^= x2 & x3;
    x3 ^= ~x1 & x2;
    x1 ^= x0 & x2;
    x2 ^= x0 & ~x3;
    x0 ^= x1 | x3;
    x3 ^= x1 & x2;
    x1 ^= t & x0;
    x2 ^= t;
}

// L on each element pair (a, b) = (x0 x2 x4 x6, x1 x3 x5 x7):
// d = b + 2a, then c = a + 2d, in GF(2^4).
__attribute__((always_inline)) constexpr void mix(uint64_t *x)
{
    x[1] ^= x[2];
    x[3] ^= x[4];
    x[5] ^= x[6] ^ x[0];
    x[7] ^= x[0];
    x[0] ^= x[3];
    x[2] ^= x[5];
    x[4] ^= x[7] ^ x[1];
    x[6] ^= x[1];
}

// Swap bit groups of size 2^j within a 64-bit half.
template <int j>
constexpr uint64_t swap_groups(uint64_t v)
{
    constexpr uint64_t low[6] = {0x5555555555555555, 0x3333333333333333, 0x0f0f0f0f0f0f0f0f,
                                 0x00ff00ff00ff00ff, 0x0000ffff0000ffff, 0x00000000ffffffff};
    if constexpr (j == 5)
        return std::rotl(v, 32);
    else
        return ((v & low[j]) << (1 << j)) | ((v >> (1 << j)) & low[j]);
}

template <int j>
__attribute__((always_inline)) constexpr void round_step(uint64_t *x, int r, int half)
{
    sbox(x[0], x[2], x[4], x[6], constants.a[r][half]);
    sbox(x[1], x[3], x[5], x[7], constants.b[r][half]);
    mix(x);
    if constexpr (j < 6) {
        x[1] = swap_groups<j>(x[1]);
        x[3] = swap_groups<j>(x[3]);
        x[5] = swap_groups<j>(x[5]);
        x[7] = swap_groups<j>(x[7]);
    }
}

// Rounds r0 .. r0 + 6 on one 64-bit half of every word. The seventh round's
// swap exchanges the halves of the odd words, which the caller does.
constexpr void seven_rounds(uint64_t *h, int r0, int half)
{
    uint64_t x[8];
    for (int k = 0; k < 8; k++)
        x[k] = h[2 * k + half];
    round_step<0>(x, r0, half);
    round_step<1>(x, r0 + 1, half);
    round_step<2>(x, r0 + 2, half);
    round_step<3>(x, r0 + 3, half);
    round_step<4>(x, r0 + 4, half);
    round_step<5>(x, r0 + 5, half);
    round_step<6>(x, r0 + 6, half);
    for (int k = 0; k < 8; k++)
        h[2 * k + half] = x[k];
}

constexpr void e8(uint64_t *h)
{
    for (int r = 0; r < rounds; r += 7) {
        seven_rounds(h, r, 0);
        seven_rounds(h, r, 1);
        for (int k = 1; k < 8; k += 2) {
            uint64_t t = h[2 * k];
            h[2 * k] = h[2 * k + 1];
            h[2 * k + 1] = t;
        }
    }
}

inline uint64_t load64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// F8: the block goes into the first half of the state before E8 and into the
// second half after it.
void compress(uint64_t *h, const unsigned char *block)
{
    uint64_t m[8];
    for (int i = 0; i < 8; i++) {
        m[i] = load64(block + 8 * i);
        h[i] ^= m[i];
    }
    e8(h);
    for (int i = 0; i < 8; i++)
        h[8 + i] ^= m[i];
}

// H0 = F8(H-1, 0), where H-1 is the digest size 512 as a 16-bit big-endian
// number followed by zeros.
struct initial_state {
    uint64_t h[16];
};
constexpr initial_state make_initial_state()
{
    initial_state s{};
    s.h[0] = 0x0002;
    e8(s.h);
    return s;
}
constexpr initial_state iv = make_initial_state();

}  // namespace

void sph_jh512_init(sph_jh512_context *cc)
{
    memcpy(cc->h, iv.h, sizeof cc->h);
    cc->ptr = 0;
    cc->blocks = 0;
}

void sph_jh512(sph_jh512_context *cc, const void *data, size_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (cc->ptr) {
        size_t take = block_size - cc->ptr < len ? block_size - cc->ptr : len;
        memcpy(cc->buf + cc->ptr, p, take);
        cc->ptr += take;
        p += take;
        len -= take;
        if (cc->ptr < block_size)
            return;
        compress(cc->h, cc->buf);
        cc->blocks++;
        cc->ptr = 0;
    }
    for (; len >= block_size; p += block_size, len -= block_size) {
        compress(cc->h, p);
        cc->blocks++;
    }
    memcpy(cc->buf, p, len);
    cc->ptr = len;
}

// Padding: a 1 bit, zeros, and the message length in bits as a 128-bit
// big-endian number, at least 512 bits in all: one block when the message
// fills whole blocks, two otherwise.
void sph_jh512_close(sph_jh512_context *cc, void *dst)
{
    uint64_t bits_lo = (cc->blocks << 9) + ((uint64_t)cc->ptr << 3);
    uint64_t bits_hi = cc->blocks >> 55;
    unsigned char pad[2 * block_size] = {};
    size_t n = cc->ptr ? 2 * block_size : block_size;
    memcpy(pad, cc->buf, cc->ptr);
    pad[cc->ptr] = 0x80;
    uint64_t be_hi = __builtin_bswap64(bits_hi), be_lo = __builtin_bswap64(bits_lo);
    memcpy(pad + n - 16, &be_hi, 8);
    memcpy(pad + n - 8, &be_lo, 8);
    compress(cc->h, pad);
    if (n > block_size)
        compress(cc->h, pad + block_size);
    memcpy(dst, cc->h + 8, 64);
}
