#include "sph/blake512.h"

#include <string.h>

#include "sph/block_buffer.h"
#include "sph/words.h"

namespace {

// SHA-512's initial values: the first 64 fractional bits of the square roots
// of the first eight primes.
constexpr uint64_t blake512_iv[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// The first 1024 fractional bits of pi.
constexpr uint64_t blake512_c[16] = {
    0x243f6a8885a308d3, 0x13198a2e03707344, 0xa4093822299f31d0, 0x082efa98ec4e6c89,
    0x452821e638d01377, 0xbe5466cf34e90c6c, 0xc0ac29b7c97c50dd, 0x3f84d5b5b5470917,
    0x9216d5d98979fb1b, 0xd1310ba698dfb5ac, 0x2ffd72dbd01adfb7, 0xb8e1afed6a267e96,
    0xba7c9045f12c7f99, 0x24a19947b3916cf7, 0x0801f2e2858efc16, 0x636920d871574e69,
};

// Message word order of each round; round r uses row r mod 10.
constexpr unsigned char sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// With the round number a literal, every sigma index and constant folds at
// compile time: each message word is read from the stack and xored with an
// immediate.
#define G(r, i, a, b, c, d)                                                              \
    do {                                                                                 \
        a += b + (m[sigma[(r) % 10][2 * (i)]] ^ blake512_c[sigma[(r) % 10][2 * (i) + 1]]); \
        d = std::rotr(d ^ a, 32);                                                        \
        c += d;                                                                          \
        b = std::rotr(b ^ c, 25);                                                        \
        a += b + (m[sigma[(r) % 10][2 * (i) + 1]] ^ blake512_c[sigma[(r) % 10][2 * (i)]]); \
        d = std::rotr(d ^ a, 16);                                                        \
        c += d;                                                                          \
        b = std::rotr(b ^ c, 11);                                                        \
    } while (0)

#define ROUND(r)                          \
    do {                                  \
        G(r, 0, v0, v4, v8, v12);         \
        G(r, 1, v1, v5, v9, v13);         \
        G(r, 2, v2, v6, v10, v14);        \
        G(r, 3, v3, v7, v11, v15);        \
        G(r, 4, v0, v5, v10, v15);        \
        G(r, 5, v1, v6, v11, v12);        \
        G(r, 6, v2, v7, v8, v13);         \
        G(r, 7, v3, v4, v9, v14);         \
    } while (0)

// t0, t1: low and high words of the count of message bits up to the end of
// this block (zero for a block holding only padding).
void compress(uint64_t *h, const unsigned char *block, uint64_t t0, uint64_t t1)
{
    uint64_t m[16];
    for (int i = 0; i < 16; i++)
        m[i] = load64_be(block + 8 * i);

    uint64_t v0 = h[0], v1 = h[1], v2 = h[2], v3 = h[3];
    uint64_t v4 = h[4], v5 = h[5], v6 = h[6], v7 = h[7];
    uint64_t v8 = blake512_c[0], v9 = blake512_c[1], v10 = blake512_c[2], v11 = blake512_c[3];
    uint64_t v12 = t0 ^ blake512_c[4], v13 = t0 ^ blake512_c[5];
    uint64_t v14 = t1 ^ blake512_c[6], v15 = t1 ^ blake512_c[7];

    ROUND(0);
    ROUND(1);
    ROUND(2);
    ROUND(3);
    ROUND(4);
    ROUND(5);
    ROUND(6);
    ROUND(7);
    ROUND(8);
    ROUND(9);
    ROUND(10);
    ROUND(11);
    ROUND(12);
    ROUND(13);
    ROUND(14);
    ROUND(15);

    h[0] ^= v0 ^ v8;
    h[1] ^= v1 ^ v9;
    h[2] ^= v2 ^ v10;
    h[3] ^= v3 ^ v11;
    h[4] ^= v4 ^ v12;
    h[5] ^= v5 ^ v13;
    h[6] ^= v6 ^ v14;
    h[7] ^= v7 ^ v15;
}

#undef ROUND
#undef G

}  // namespace

void sph_blake512_init(sph_blake512_context *cc)
{
    memcpy(cc->h, blake512_iv, sizeof cc->h);
    cc->count = 0;
    cc->ptr = 0;
}

void sph_blake512(sph_blake512_context *cc, const void *data, size_t len)
{
    sph_buffered_update(cc->buf, cc->ptr, data, len, [cc](const unsigned char *block) {
        cc->count += 128;
        compress(cc->h, block, cc->count << 3, cc->count >> 61);
    });
}

// Padding: a 1 bit, zeros, a 1 bit ending byte 111 of the block, then the
// 128-bit big-endian message length in bits. Bytes 112..127 hold the length,
// so a tail of 112 or more bytes needs a second, padding-only block.
void sph_blake512_close(sph_blake512_context *cc, void *dst)
{
    size_t n = cc->ptr;
    uint64_t total = cc->count + n;
    uint64_t bits_lo = total << 3, bits_hi = total >> 61;
    unsigned char *b = cc->buf;

    b[n] = 0x80;
    if (n < 112) {
        memset(b + n + 1, 0, 111 - n);
    } else {
        memset(b + n + 1, 0, 127 - n);
        compress(cc->h, b, bits_lo, bits_hi);
        memset(b, 0, 112);
        n = 0;
    }
    b[111] |= 0x01;
    store64_be(b + 112, bits_hi);
    store64_be(b + 120, bits_lo);
    if (n)
        compress(cc->h, b, bits_lo, bits_hi);
    else
        compress(cc->h, b, 0, 0);

    unsigned char *out = (unsigned char *)dst;
    for (int i = 0; i < 8; i++)
        store64_be(out + 8 * i, cc->h[i]);
}
