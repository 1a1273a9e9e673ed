#pragma once
// Shared helpers of the SHA-256 tests: a deterministic word generator,
// the processor's features, and the known block header.

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "sha256/sha256.h"
#include "sha256/sha256_choose.h"

struct word_rng {
    uint64_t s;
    explicit word_rng(uint64_t seed) : s(seed * 0x9e3779b97f4a7c15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 16);
    }
    void fill(uint32_t *p, int n)
    {
        for (int i = 0; i < n; i++)
            p[i] = next();
    }
};

inline bool have_avx() { return cpu_avx_test(real_cpu) && cpu_xcr0_test(real_cpu); }
inline bool have_xop() { return have_avx() && cpu_xop_test(real_cpu); }
inline bool have_avx2() { return cpu_avx2_test(real_cpu); }

inline void hex_to_bytes(unsigned char *out, const char *hex, int n)
{
    for (int i = 0; i < n; i++) {
        unsigned v;
        sscanf(hex + 2 * i, "%2x", &v);
        out[i] = (unsigned char)v;
    }
}

inline std::string bytes_to_hex(const unsigned char *p, int n)
{
    std::string s;
    char buf[3];
    for (int i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}

constexpr uint32_t known_block_nonce = 2083236893;
constexpr const char *known_block_hash =
    "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";

// The 80 header bytes of the known block: integers little-endian, the two
// hashes in the reverse of their displayed byte order.
inline void known_block_bytes(unsigned char *h)
{
    static const char *merkle = "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b";
    unsigned char m[32];
    hex_to_bytes(m, merkle, 32);
    memset(h, 0, 80);
    h[0] = 1;
    for (int i = 0; i < 32; i++)
        h[36 + i] = m[31 - i];
    const uint32_t ints[3] = {1231006505, 0x1d00ffff, known_block_nonce};
    for (int j = 0; j < 3; j++)
        for (int b = 0; b < 4; b++)
            h[68 + 4 * j + b] = (unsigned char)(ints[j] >> (8 * b));
}

// The same header as a work record's 32 data words: each word the
// most-significant-byte-first reading of four header bytes, then padding.
inline void known_block_words(uint32_t *data)
{
    unsigned char h[80];
    known_block_bytes(h);
    for (int i = 0; i < 20; i++)
        data[i] = (uint32_t)h[4 * i] << 24 | (uint32_t)h[4 * i + 1] << 16 |
                  (uint32_t)h[4 * i + 2] << 8 | h[4 * i + 3];
    memset(data + 20, 0, 48);
    data[20] = 0x80000000;
    data[31] = 0x00000280;
}

// A work record's data words from random header words with the padding.
inline void random_header_words(uint32_t *data, word_rng &rng)
{
    rng.fill(data, 20);
    memset(data + 20, 0, 48);
    data[20] = 0x80000000;
    data[31] = 0x00000280;
}

// Second SHA-256 state of the double hash of header words 0-31 as held:
// two blocks, then the digest block, all with swap 0.
inline void double_hash_state(uint32_t *t, const uint32_t *data)
{
    uint32_t s[16];
    sha256_init(s);
    sha256_transform(s, data, 0);
    sha256_transform(s, data + 16, 0);
    memcpy(s + 8, sha256d_hash1 + 8, 32);
    sha256_init(t);
    sha256_transform(t, s, 0);
}
