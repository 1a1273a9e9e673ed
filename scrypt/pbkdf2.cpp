// The HMAC-SHA-256 and PBKDF2 stages of scrypt as fixed sequences of
// multi-lane SHA-256 compressions. The padding of every block is constant:
// the 4-lane forms copy it from the tables, the 8-lane forms write the rows.

#include "scrypt/pbkdf2.h"

#include <string.h>

#include "sha256/sha256.h"

namespace {

constexpr uint32_t IPAD = 0x36363636;
constexpr uint32_t OPAD = 0x5c5c5c5c;

constexpr uint32_t keypad[12] = {0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00000280};
constexpr uint32_t innerpad[11] = {0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x000004A0};
constexpr uint32_t outerpad[8] = {0x80000000, 0, 0, 0, 0, 0, 0, 0x00000300};

inline uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }

template <int N>
void set_rows(uint32_t *rows, int first, int count, uint32_t value)
{
    for (int i = N * first; i < N * (first + count); ++i)
        rows[i] = value;
}

// The pad tail of a block: from the 4-lane table, or written row by row.
template <int N>
void put_tail(uint32_t *block, int first_row, const uint32_t *table4, const uint32_t *one, int rows)
{
    if constexpr (N == 4) {
        memcpy(block + 4 * first_row, table4, 4 * rows * sizeof(uint32_t));
    } else {
        for (int r = 0; r < rows; ++r)
            set_rows<N>(block, first_row + r, 1, one[r]);
    }
}

template <int N>
struct lanes;
template <>
struct lanes<4> {
    static void init(uint32_t *s) { sha256_init_4way(s); }
    static void transform(uint32_t *s, const uint32_t *b, int swap) { sha256_transform_4way(s, b, swap); }
    static const uint32_t *finalblk() { return finalblk_4way; }
};
template <>
struct lanes<8> {
    static void init(uint32_t *s) { sha256_init_8way(s); }
    static void transform(uint32_t *s, const uint32_t *b, int swap) { sha256_transform_8way(s, b, swap); }
    static const uint32_t *finalblk() { return finalblk_8way; }
};

template <int N>
void setkey_80(const uint32_t *header, const uint32_t *midstate, uint32_t *inner, uint32_t *outer)
{
    using L = lanes<N>;
    alignas(32) uint32_t block[N * 16];
    alignas(32) uint32_t key[N * 8];

    memcpy(block, header + N * 16, N * 4 * sizeof(uint32_t));
    put_tail<N>(block, 4, keypad_4way, keypad, 12);
    memcpy(key, midstate, sizeof key);
    L::transform(key, block, 0);  // key = SHA-256 of the header

    for (int i = 0; i < N * 8; ++i)
        block[i] = key[i] ^ OPAD;
    set_rows<N>(block, 8, 8, OPAD);
    L::init(outer);
    L::transform(outer, block, 0);

    for (int i = 0; i < N * 8; ++i)
        block[i] = key[i] ^ IPAD;
    set_rows<N>(block, 8, 8, IPAD);
    L::init(inner);
    L::transform(inner, block, 0);
}

template <int N>
void pbkdf2_80_to_128(const uint32_t *inner, const uint32_t *outer, const uint32_t *header, uint32_t *out)
{
    using L = lanes<N>;
    alignas(32) uint32_t first[N * 8];
    alignas(32) uint32_t inner_block[N * 16];
    alignas(32) uint32_t outer_block[N * 16];
    alignas(32) uint32_t state[N * 8];

    memcpy(inner_block, header + N * 16, N * 4 * sizeof(uint32_t));
    put_tail<N>(inner_block, 5, innerpad_4way, innerpad, 11);
    put_tail<N>(outer_block, 8, outerpad_4way, outerpad, 8);
    memcpy(first, inner, sizeof first);
    L::transform(first, header, 0);

    for (uint32_t c = 1; c <= 4; ++c) {
        memcpy(outer_block, first, sizeof first);
        set_rows<N>(inner_block, 4, 1, c);
        L::transform(outer_block, inner_block, 0);
        memcpy(state, outer, sizeof state);
        L::transform(state, outer_block, 0);
        for (int i = 0; i < N * 8; ++i)
            out[N * 8 * (c - 1) + i] = bswap32(state[i]);
    }
}

template <int N>
void pbkdf2_128_to_32(uint32_t *inner, uint32_t *outer, const uint32_t *block, uint32_t *hash)
{
    using L = lanes<N>;
    alignas(32) uint32_t outer_block[N * 16];

    L::transform(inner, block, 1);
    L::transform(inner, block + N * 16, 1);
    L::transform(inner, L::finalblk(), 0);
    memcpy(outer_block, inner, N * 8 * sizeof(uint32_t));
    put_tail<N>(outer_block, 8, outerpad_4way, outerpad, 8);
    L::transform(outer, outer_block, 0);
    for (int i = 0; i < N * 8; ++i)
        hash[i] = bswap32(outer[i]);
}

}  // namespace

#define X4(w) w, w, w, w
#define X8(w) X4(w), X4(w)

alignas(128) const uint32_t keypad_4way[4 * 12] = {
    X4(0x80000000), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0x00000280)};
alignas(128) const uint32_t innerpad_4way[4 * 11] = {
    X4(0x80000000), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0x000004A0)};
alignas(128) const uint32_t outerpad_4way[4 * 8] = {
    X4(0x80000000), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0x00000300)};
alignas(128) const uint32_t finalblk_4way[4 * 16] = {
    X4(0x00000001), X4(0x80000000), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0),
    X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0), X4(0x00000620)};
alignas(128) const uint32_t finalblk_8way[8 * 16] = {
    X8(0x00000001), X8(0x80000000), X8(0), X8(0), X8(0), X8(0), X8(0), X8(0),
    X8(0), X8(0), X8(0), X8(0), X8(0), X8(0), X8(0), X8(0x00000620)};

#undef X8
#undef X4

void hmac_sha256_setkey_80_4way(const uint32_t *header, const uint32_t *midstate, uint32_t *inner,
                                uint32_t *outer)
{
    setkey_80<4>(header, midstate, inner, outer);
}
void hmac_sha256_setkey_80_8way(const uint32_t *header, const uint32_t *midstate, uint32_t *inner,
                                uint32_t *outer)
{
    setkey_80<8>(header, midstate, inner, outer);
}
void pbkdf2_sha256_80_to_128_4way(const uint32_t *inner, const uint32_t *outer, const uint32_t *header,
                                  uint32_t *block)
{
    pbkdf2_80_to_128<4>(inner, outer, header, block);
}
void pbkdf2_sha256_80_to_128_8way(const uint32_t *inner, const uint32_t *outer, const uint32_t *header,
                                  uint32_t *block)
{
    pbkdf2_80_to_128<8>(inner, outer, header, block);
}
void pbkdf2_sha256_128_to_32_4way(uint32_t *inner, uint32_t *outer, const uint32_t *block, uint32_t *hash)
{
    pbkdf2_128_to_32<4>(inner, outer, block, hash);
}
void pbkdf2_sha256_128_to_32_8way(uint32_t *inner, uint32_t *outer, const uint32_t *block, uint32_t *hash)
{
    pbkdf2_128_to_32<8>(inner, outer, block, hash);
}
