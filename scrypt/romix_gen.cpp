// scrypt_core_gen: Salsa20/8 rounds in general registers; the block stays in
// natural order, and XORs, feed-forward and table traffic move whole 128-bit
// rows with SSE2.

#include <emmintrin.h>

#include "scrypt/romix.h"

namespace {

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The eight rounds on b in place, without the feed-forward.
inline void salsa8_core_gen(uint32_t *b)
{
    uint32_t x0 = b[0], x1 = b[1], x2 = b[2], x3 = b[3], x4 = b[4], x5 = b[5], x6 = b[6], x7 = b[7];
    uint32_t x8 = b[8], x9 = b[9], x10 = b[10], x11 = b[11], x12 = b[12], x13 = b[13], x14 = b[14],
             x15 = b[15];
#define QUARTER(a, b, c, d)        \
    b ^= rotl(a + d, 7);           \
    c ^= rotl(b + a, 9);           \
    d ^= rotl(c + b, 13);          \
    a ^= rotl(d + c, 18);
#define DOUBLE_ROUND                 \
    QUARTER(x0, x4, x8, x12)         \
    QUARTER(x5, x9, x13, x1)         \
    QUARTER(x10, x14, x2, x6)        \
    QUARTER(x15, x3, x7, x11)        \
    QUARTER(x0, x1, x2, x3)          \
    QUARTER(x5, x6, x7, x4)          \
    QUARTER(x10, x11, x8, x9)        \
    QUARTER(x15, x12, x13, x14)
    DOUBLE_ROUND
    DOUBLE_ROUND
    DOUBLE_ROUND
    DOUBLE_ROUND
#undef DOUBLE_ROUND
#undef QUARTER
    b[0] = x0, b[1] = x1, b[2] = x2, b[3] = x3, b[4] = x4, b[5] = x5, b[6] = x6, b[7] = x7;
    b[8] = x8, b[9] = x9, b[10] = x10, b[11] = x11, b[12] = x12, b[13] = x13, b[14] = x14, b[15] = x15;
}

inline __m128i row(const uint32_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
inline void put_row(uint32_t *p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }

// One half of BlockMix: out := Salsa20/8(a xor b), row by row.
inline void salsa8_xor(uint32_t *out, const uint32_t *a, const uint32_t *b)
{
    alignas(16) uint32_t in[16], t[16];
    for (int r = 0; r < 16; r += 4) {
        __m128i v = _mm_xor_si128(row(a + r), row(b + r));
        put_row(in + r, v);
        put_row(t + r, v);
    }
    salsa8_core_gen(t);
    for (int r = 0; r < 16; r += 4)
        put_row(out + r, _mm_add_epi32(row(t + r), row(in + r)));
}

}  // namespace

void scrypt_core_gen(uint32_t *X, uint32_t *V)
{
    alignas(16) uint32_t x[32];
    for (int r = 0; r < 32; r += 4)
        put_row(x + r, _mm_loadu_si128(reinterpret_cast<const __m128i *>(X + r)));

    for (int i = 0; i < 1024; ++i) {
        uint32_t *entry = V + 32 * i;
        for (int r = 0; r < 32; r += 4)
            put_row(entry + r, row(x + r));
        salsa8_xor(x, x, x + 16);
        salsa8_xor(x + 16, x + 16, x);
    }
    for (int i = 0; i < 1024; ++i) {
        const uint32_t *entry = V + 32 * (x[16] & 1023);
        for (int r = 0; r < 32; r += 4)
            put_row(x + r, _mm_xor_si128(row(x + r), row(entry + r)));
        salsa8_xor(x, x, x + 16);
        salsa8_xor(x + 16, x + 16, x);
    }

    for (int r = 0; r < 32; r += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(X + r), row(x + r));
}
