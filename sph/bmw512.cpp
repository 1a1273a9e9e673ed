#include "sph/bmw512.h"

#include <string.h>

#include "sph/block_buffer.h"
#include "sph/words.h"

namespace {

struct words16 {
    uint64_t w[16];
};

// Initial chaining value: the bytes 0x80, 0x81, ..., 0xff, read as
// big-endian words (0x8081828384858687, ...).
constexpr words16 bmw512_iv = [] {
    words16 iv{};
    for (int i = 0; i < 16; i++)
        for (int b = 0; b < 8; b++)
            iv.w[i] = (iv.w[i] << 8) | (uint64_t)(0x80 + 8 * i + b);
    return iv;
}();

// The final compression takes this constant as its chaining value and the
// message's chaining value as its message block.
constexpr words16 final_chaining = [] {
    words16 c{};
    for (int i = 0; i < 16; i++)
        c.w[i] = 0xaaaaaaaaaaaaaaa0 + (uint64_t)i;
    return c;
}();

// The expansion's round constants.
constexpr uint64_t K(int j)
{
    return (uint64_t)j * 0x0555555555555555;
}

inline uint64_t s0(uint64_t x)
{
    return (x >> 1) ^ (x << 3) ^ std::rotl(x, 4) ^ std::rotl(x, 37);
}

inline uint64_t s1(uint64_t x)
{
    return (x >> 1) ^ (x << 2) ^ std::rotl(x, 13) ^ std::rotl(x, 43);
}

inline uint64_t s2(uint64_t x)
{
    return (x >> 2) ^ (x << 1) ^ std::rotl(x, 19) ^ std::rotl(x, 53);
}

inline uint64_t s3(uint64_t x)
{
    return (x >> 2) ^ (x << 2) ^ std::rotl(x, 28) ^ std::rotl(x, 59);
}

inline uint64_t s4(uint64_t x)
{
    return (x >> 1) ^ x;
}

inline uint64_t s5(uint64_t x)
{
    return (x >> 2) ^ x;
}

// Q[j] for j = 16..31 draws in message words j-16, j-13 and j-6 (mod 16),
// each rotated left by its index plus one (mr holds them rotated), and one
// chaining word.
inline uint64_t add_element(const uint64_t *mr, const uint64_t *h, int j)
{
    return (mr[(j - 16) & 15] + mr[(j - 13) & 15] - mr[(j - 6) & 15] + K(j)) ^ h[(j - 9) & 15];
}

// One compression: out = f(h, m); out must not alias h or m.
void compress(const uint64_t *__restrict h, const uint64_t *__restrict m, uint64_t *__restrict out)
{
    uint64_t x[16], mr[16], q[32];
    for (int i = 0; i < 16; i++) {
        x[i] = m[i] ^ h[i];
        mr[i] = std::rotl(m[i], i + 1);
    }

    q[0] = s0(x[5] - x[7] + x[10] + x[13] + x[14]) + h[1];
    q[1] = s1(x[6] - x[8] + x[11] + x[14] - x[15]) + h[2];
    q[2] = s2(x[0] + x[7] + x[9] - x[12] + x[15]) + h[3];
    q[3] = s3(x[0] - x[1] + x[8] - x[10] + x[13]) + h[4];
    q[4] = s4(x[1] + x[2] + x[9] - x[11] - x[14]) + h[5];
    q[5] = s0(x[3] - x[2] + x[10] - x[12] + x[15]) + h[6];
    q[6] = s1(x[4] - x[0] - x[3] - x[11] + x[13]) + h[7];
    q[7] = s2(x[1] - x[4] - x[5] - x[12] - x[14]) + h[8];
    q[8] = s3(x[2] - x[5] - x[6] + x[13] - x[15]) + h[9];
    q[9] = s4(x[0] - x[3] + x[6] - x[7] + x[14]) + h[10];
    q[10] = s0(x[8] - x[1] - x[4] - x[7] + x[15]) + h[11];
    q[11] = s1(x[8] - x[0] - x[2] - x[5] + x[9]) + h[12];
    q[12] = s2(x[1] + x[3] - x[6] - x[9] + x[10]) + h[13];
    q[13] = s3(x[2] + x[4] + x[7] + x[10] + x[11]) + h[14];
    q[14] = s4(x[3] - x[5] + x[8] - x[11] - x[12]) + h[15];
    q[15] = s0(x[12] - x[4] - x[6] - x[9] + x[13]) + h[0];

    for (int j = 16; j < 18; j++)
        q[j] = s1(q[j - 16]) + s2(q[j - 15]) + s3(q[j - 14]) + s0(q[j - 13]) + s1(q[j - 12]) +
               s2(q[j - 11]) + s3(q[j - 10]) + s0(q[j - 9]) + s1(q[j - 8]) + s2(q[j - 7]) +
               s3(q[j - 6]) + s0(q[j - 5]) + s1(q[j - 4]) + s2(q[j - 3]) + s3(q[j - 2]) +
               s0(q[j - 1]) + add_element(mr, h, j);

    // The unrotated terms q[j-16] + q[j-14] + ... + q[j-4], one running sum
    // for even j and one for odd j.
    uint64_t even = q[2] + q[4] + q[6] + q[8] + q[10] + q[12] + q[14];
    uint64_t odd = q[3] + q[5] + q[7] + q[9] + q[11] + q[13] + q[15];
#pragma GCC unroll 14
    for (int j = 18; j < 32; j++) {
        uint64_t &sum = (j & 1) ? odd : even;
        q[j] = sum + std::rotl(q[j - 15], 5) + std::rotl(q[j - 13], 11) + std::rotl(q[j - 11], 27) +
               std::rotl(q[j - 9], 32) + std::rotl(q[j - 7], 37) + std::rotl(q[j - 5], 43) +
               std::rotl(q[j - 3], 53) + s4(q[j - 2]) + s5(q[j - 1]) + add_element(mr, h, j);
        sum += q[j - 2] - q[j - 16];
    }

    uint64_t xl = q[16] ^ q[17] ^ q[18] ^ q[19] ^ q[20] ^ q[21] ^ q[22] ^ q[23];
    uint64_t xh = xl ^ q[24] ^ q[25] ^ q[26] ^ q[27] ^ q[28] ^ q[29] ^ q[30] ^ q[31];

    out[0] = ((xh << 5) ^ (q[16] >> 5) ^ m[0]) + (xl ^ q[24] ^ q[0]);
    out[1] = ((xh >> 7) ^ (q[17] << 8) ^ m[1]) + (xl ^ q[25] ^ q[1]);
    out[2] = ((xh >> 5) ^ (q[18] << 5) ^ m[2]) + (xl ^ q[26] ^ q[2]);
    out[3] = ((xh >> 1) ^ (q[19] << 5) ^ m[3]) + (xl ^ q[27] ^ q[3]);
    out[4] = ((xh >> 3) ^ q[20] ^ m[4]) + (xl ^ q[28] ^ q[4]);
    out[5] = ((xh << 6) ^ (q[21] >> 6) ^ m[5]) + (xl ^ q[29] ^ q[5]);
    out[6] = ((xh >> 4) ^ (q[22] << 6) ^ m[6]) + (xl ^ q[30] ^ q[6]);
    out[7] = ((xh >> 11) ^ (q[23] << 2) ^ m[7]) + (xl ^ q[31] ^ q[7]);
    out[8] = std::rotl(out[4], 9) + (xh ^ q[24] ^ m[8]) + ((xl << 8) ^ q[23] ^ q[8]);
    out[9] = std::rotl(out[5], 10) + (xh ^ q[25] ^ m[9]) + ((xl >> 6) ^ q[16] ^ q[9]);
    out[10] = std::rotl(out[6], 11) + (xh ^ q[26] ^ m[10]) + ((xl << 6) ^ q[17] ^ q[10]);
    out[11] = std::rotl(out[7], 12) + (xh ^ q[27] ^ m[11]) + ((xl << 4) ^ q[18] ^ q[11]);
    out[12] = std::rotl(out[0], 13) + (xh ^ q[28] ^ m[12]) + ((xl >> 3) ^ q[19] ^ q[12]);
    out[13] = std::rotl(out[1], 14) + (xh ^ q[29] ^ m[13]) + ((xl >> 4) ^ q[20] ^ q[13]);
    out[14] = std::rotl(out[2], 15) + (xh ^ q[30] ^ m[14]) + ((xl >> 7) ^ q[21] ^ q[14]);
    out[15] = std::rotl(out[3], 16) + (xh ^ q[31] ^ m[15]) + ((xl >> 2) ^ q[22] ^ q[15]);
}

void compress_block(uint64_t *h, const unsigned char *block)
{
    uint64_t m[16], next[16];
    load64s(m, block, 16);
    compress(h, m, next);
    memcpy(h, next, sizeof next);
}

}  // namespace

void sph_bmw512_init(sph_bmw512_context *cc)
{
    memcpy(cc->h, bmw512_iv.w, sizeof cc->h);
    cc->count = 0;
    cc->ptr = 0;
}

void sph_bmw512(sph_bmw512_context *cc, const void *data, size_t len)
{
    sph_buffered_update(cc->buf, cc->ptr, data, len, [cc](const unsigned char *block) {
        compress_block(cc->h, block);
        cc->count += 128;
    });
}

// Padding: a 1 bit, zeros, and the 64-bit little-endian message length in
// bits in the last 8 bytes of a block. The chaining value is then compressed
// once more, as the message, under the final constant; the digest is the
// upper half of that result.
void sph_bmw512_close(sph_bmw512_context *cc, void *dst)
{
    size_t n = cc->ptr;
    uint64_t bits = (cc->count + n) << 3;
    unsigned char *b = cc->buf;

    b[n] = 0x80;
    if (n < 120) {
        memset(b + n + 1, 0, 119 - n);
    } else {
        memset(b + n + 1, 0, 127 - n);
        compress_block(cc->h, b);
        memset(b, 0, 120);
    }
    store64(b + 120, bits);
    compress_block(cc->h, b);

    uint64_t out[16];
    compress(final_chaining.w, cc->h, out);
    store64s(dst, out + 8, 8);
}
