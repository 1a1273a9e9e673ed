#pragma once
// A real scrypt block: version 1, zero previous hash, its merkle root, time
// 1317972665, bits 0x1e0ffff0, nonce 2084524493. Header word w is the four
// serialized (little-endian) bytes read most significant byte first.

#include <stdint.h>

#include <array>
#include <string>

inline std::array<unsigned char, 32> display_hex_to_serialized(const std::string &hex)
{
    std::array<unsigned char, 32> out{};
    for (int i = 0; i < 32; ++i)
        out[31 - i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

constexpr uint32_t REAL_BLOCK_NONCE_WORD = __builtin_bswap32(2084524493u);

inline std::array<uint32_t, 20> real_block_header()
{
    std::array<uint32_t, 20> h{};
    h[0] = __builtin_bswap32(1);
    auto root = display_hex_to_serialized("97ddfbbae6be97fd6cdf3e7ca13232a3afff2353e29badfab7f73011edd4ced9");
    for (int i = 0; i < 8; ++i)
        h[9 + i] = uint32_t(root[4 * i]) << 24 | uint32_t(root[4 * i + 1]) << 16 | uint32_t(root[4 * i + 2]) << 8 |
                   root[4 * i + 3];
    h[17] = __builtin_bswap32(1317972665u);
    h[18] = __builtin_bswap32(0x1e0ffff0u);
    h[19] = REAL_BLOCK_NONCE_WORD;
    return h;
}

// The scrypt hash in hash word order (word i = serialized bytes 4i..4i+3
// read little-endian).
inline std::array<uint32_t, 8> real_block_hash()
{
    auto b = display_hex_to_serialized("0000050c34a64b415b6b15b37f2216634b5b1669cb9a2e38d76f7213b0671e00");
    std::array<uint32_t, 8> h;
    for (int i = 0; i < 8; ++i)
        h[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
               uint32_t(b[4 * i + 3]) << 24;
    return h;
}

// The target that bits 0x1e0ffff0 stand for: 0x0ffff0 * 256^(0x1e - 3).
constexpr uint32_t REAL_BLOCK_TARGET[8] = {0, 0, 0, 0, 0, 0, 0xf0000000, 0x00000fff};
