#pragma once
// Plain one-lane definitions that the scrypt tests hold the kernels, stages
// and scan to: ROMix straight from RFC 7914, and the whole hash from
// OpenSSL's scrypt.

#include <stdint.h>
#include <string.h>

#include <array>
#include <random>
#include <vector>

#include <openssl/evp.h>

using scrypt_block = std::array<uint32_t, 32>;
using hash_words = std::array<uint32_t, 8>;

inline uint32_t ref_rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// RFC 7914 section 3: Salsa20/8 core with the final addition.
inline void ref_salsa20_8(uint32_t B[16])
{
    uint32_t x[16];
    memcpy(x, B, sizeof x);
    for (int i = 0; i < 8; i += 2) {
#define R ref_rotl
        x[4] ^= R(x[0] + x[12], 7);   x[8] ^= R(x[4] + x[0], 9);
        x[12] ^= R(x[8] + x[4], 13);  x[0] ^= R(x[12] + x[8], 18);
        x[9] ^= R(x[5] + x[1], 7);    x[13] ^= R(x[9] + x[5], 9);
        x[1] ^= R(x[13] + x[9], 13);  x[5] ^= R(x[1] + x[13], 18);
        x[14] ^= R(x[10] + x[6], 7);  x[2] ^= R(x[14] + x[10], 9);
        x[6] ^= R(x[2] + x[14], 13);  x[10] ^= R(x[6] + x[2], 18);
        x[3] ^= R(x[15] + x[11], 7);  x[7] ^= R(x[3] + x[15], 9);
        x[11] ^= R(x[7] + x[3], 13);  x[15] ^= R(x[11] + x[7], 18);
        x[1] ^= R(x[0] + x[3], 7);    x[2] ^= R(x[1] + x[0], 9);
        x[3] ^= R(x[2] + x[1], 13);   x[0] ^= R(x[3] + x[2], 18);
        x[6] ^= R(x[5] + x[4], 7);    x[7] ^= R(x[6] + x[5], 9);
        x[4] ^= R(x[7] + x[6], 13);   x[5] ^= R(x[4] + x[7], 18);
        x[11] ^= R(x[10] + x[9], 7);  x[8] ^= R(x[11] + x[10], 9);
        x[9] ^= R(x[8] + x[11], 13);  x[10] ^= R(x[9] + x[8], 18);
        x[12] ^= R(x[15] + x[14], 7); x[13] ^= R(x[12] + x[15], 9);
        x[14] ^= R(x[13] + x[12], 13); x[15] ^= R(x[14] + x[13], 18);
#undef R
    }
    for (int i = 0; i < 16; ++i)
        B[i] += x[i];
}

// RFC 7914 section 4, r = 1: Y0 = Salsa(B1 ^ B0), Y1 = Salsa(Y0 ^ B1).
inline void ref_blockmix(uint32_t B[32])
{
    uint32_t X[16], Y[32];
    memcpy(X, B + 16, sizeof X);
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 16; ++k)
            X[k] ^= B[16 * i + k];
        ref_salsa20_8(X);
        memcpy(Y + 16 * i, X, sizeof X);
    }
    memcpy(B, Y, sizeof Y);
}

// RFC 7914 section 5, N = 1024, r = 1.
inline scrypt_block ref_romix(scrypt_block B)
{
    std::vector<scrypt_block> V(1024);
    for (int i = 0; i < 1024; ++i) {
        V[i] = B;
        ref_blockmix(B.data());
    }
    for (int i = 0; i < 1024; ++i) {
        const scrypt_block &e = V[B[16] & 1023];
        for (int k = 0; k < 32; ++k)
            B[k] ^= e[k];
        ref_blockmix(B.data());
    }
    return B;
}

// The 80 bytes that header words 0 to 19 stand for.
inline std::array<unsigned char, 80> header_bytes(const uint32_t *header)
{
    std::array<unsigned char, 80> out;
    for (int w = 0; w < 20; ++w)
        for (int b = 0; b < 4; ++b)
            out[4 * w + b] = uint8_t(header[w] >> (24 - 8 * b));
    return out;
}

inline uint32_t le32(const unsigned char *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline hash_words le_words(const unsigned char *bytes)
{
    hash_words h;
    for (int i = 0; i < 8; ++i)
        h[i] = le32(bytes + 4 * i);
    return h;
}

// scrypt(P = S = the header bytes, 1024, 1, 1, 32) by OpenSSL, in hash word order.
inline hash_words oracle_scrypt(const uint32_t *header)
{
    auto p = header_bytes(header);
    unsigned char out[32];
    if (EVP_PBE_scrypt(reinterpret_cast<const char *>(p.data()), 80, p.data(), 80, 1024, 1, 1, 0, out, 32) != 1)
        abort();
    return le_words(out);
}

inline scrypt_block random_block(std::mt19937 &rng)
{
    scrypt_block b;
    for (auto &w : b)
        w = rng();
    return b;
}
