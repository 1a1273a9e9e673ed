// JH-512 in the bit-slice form of E8. The 1024-bit state is eight 128-bit
// words x0..x7; bit i of x0, x2, x4, x6 forms 4-bit element 2i of the grouped
// state and bit i of x1, x3, x5, x7 element 2i + 1. The S-boxes and L then act
// bitwise, and the permutation P8 reduces, up to a relabelling of bit
// positions that repeats every 7 rounds, to swapping bit groups of size
// 1, 2, 4, ..., 64 in the odd words. The round constants are laid out in the
// same relabelled positions. A word is an SSE2 vector of two little-endian
// 64-bit halves, in the byte order of the state; the swaps only XOR bit
// positions, which that byte order leaves intact.

#include "sph/jh512.h"

#include <string.h>

#include "sph/block_buffer.h"
#include "sph/words.h"

namespace {

constexpr size_t block_size = 64;
static_assert(sizeof sph_jh512_context::buf == block_size);
constexpr int rounds = 42;

// Bit-sliced round constants, as the two halves of a word: a[r] for the even
// words, b[r] for the odd words.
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

// A 128-bit word; g++ and clang lower these vector operations to SSE2.
typedef uint64_t word __attribute__((vector_size(16)));
typedef uint32_t word32 __attribute__((vector_size(16)));
typedef uint16_t word16 __attribute__((vector_size(16)));

// The same word as two plain halves, with the operators that E8 uses, for
// computing the initial state at compile time: clang cannot evaluate vector
// shuffles or reads of a vector's elements there.
struct word_pair {
    uint64_t half[2];
    constexpr uint64_t operator[](int i) const { return half[i]; }
};
constexpr word_pair operator~(word_pair a) { return {~a[0], ~a[1]}; }
constexpr word_pair operator&(word_pair a, word_pair b) { return {a[0] & b[0], a[1] & b[1]}; }
constexpr word_pair operator|(word_pair a, word_pair b) { return {a[0] | b[0], a[1] | b[1]}; }
constexpr word_pair operator^(word_pair a, word_pair b) { return {a[0] ^ b[0], a[1] ^ b[1]}; }
constexpr word_pair &operator^=(word_pair &a, word_pair b) { return a = a ^ b; }

// The two S-boxes S0 and S1 as one circuit, chosen bit by bit by c.
template <typename W>
__attribute__((always_inline)) constexpr void sbox(W &x0, W &x1, W &x2, W &x3, W c)
{
    x3 = ~x3;
    x0 ^= ~x2 & c;
    W t = c ^ (x0 & x1);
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
template <typename W>
__attribute__((always_inline)) constexpr void mix(W *x)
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

// The lower group of each pair of neighbouring bit groups of size 2^j.
constexpr uint64_t low_groups[6] = {0x5555555555555555, 0x3333333333333333, 0x0f0f0f0f0f0f0f0f,
                                    0x00ff00ff00ff00ff, 0x0000ffff0000ffff, 0x00000000ffffffff};

// Swap neighbouring bit groups of size 2^j. From a byte up they are lane
// rotations or shuffles.
template <int j>
__attribute__((always_inline)) inline word swap_groups(word v)
{
    if constexpr (j < 3) {
        constexpr word m = {low_groups[j], low_groups[j]};
        return ((v & m) << (1 << j)) | ((v >> (1 << j)) & m);
    } else if constexpr (j == 3) {
        word16 w = (word16)v;
        return (word)((w << 8) | (w >> 8));
    } else if constexpr (j == 4) {
        word16 w = (word16)v;
        return (word)__builtin_shufflevector(w, w, 1, 0, 3, 2, 5, 4, 7, 6);
    } else if constexpr (j == 5) {
        word32 w = (word32)v;
        return (word)__builtin_shufflevector(w, w, 1, 0, 3, 2);
    } else {
        return __builtin_shufflevector(v, v, 1, 0);
    }
}

template <int j>
constexpr word_pair swap_groups(word_pair v)
{
    if constexpr (j < 6) {
        constexpr uint64_t m = low_groups[j];
        constexpr int n = 1 << j;
        return {((v[0] & m) << n) | ((v[0] >> n) & m), ((v[1] & m) << n) | ((v[1] >> n) & m)};
    } else {
        return {v[1], v[0]};
    }
}

template <int j, typename W>
__attribute__((always_inline)) constexpr void round_step(W *x, int r)
{
    W a = {constants.a[r][0], constants.a[r][1]};
    W b = {constants.b[r][0], constants.b[r][1]};
    sbox(x[0], x[2], x[4], x[6], a);
    sbox(x[1], x[3], x[5], x[7], b);
    mix(x);
    x[1] = swap_groups<j>(x[1]);
    x[3] = swap_groups<j>(x[3]);
    x[5] = swap_groups<j>(x[5]);
    x[7] = swap_groups<j>(x[7]);
}

// E8 on words of type W: word when hashing, word_pair at compile time.
template <typename W>
constexpr void e8(uint64_t *h)
{
    W x[8];
    for (int k = 0; k < 8; k++)
        x[k] = W{h[2 * k], h[2 * k + 1]};
    for (int r = 0; r < rounds; r += 7) {
        round_step<0>(x, r);
        round_step<1>(x, r + 1);
        round_step<2>(x, r + 2);
        round_step<3>(x, r + 3);
        round_step<4>(x, r + 4);
        round_step<5>(x, r + 5);
        round_step<6>(x, r + 6);
    }
    for (int k = 0; k < 8; k++) {
        h[2 * k] = x[k][0];
        h[2 * k + 1] = x[k][1];
    }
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
    e8<word>(h);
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
    e8<word_pair>(s.h);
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
    sph_buffered_update(cc->buf, cc->ptr, data, len, [cc](const unsigned char *block) {
        compress(cc->h, block);
        cc->blocks++;
    });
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
    store64_be(pad + n - 16, bits_hi);
    store64_be(pad + n - 8, bits_lo);
    compress(cc->h, pad);
    if (n > block_size)
        compress(cc->h, pad + block_size);
    store64s(dst, cc->h + 8, 8);
}
