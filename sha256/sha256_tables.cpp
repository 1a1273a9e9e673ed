#include "sha256/sha256_lanes.h"

#include "sha256/sha256.h"

#define SHA256_H_LIST(X) \
    X(sha256_h[0]) X(sha256_h[1]) X(sha256_h[2]) X(sha256_h[3]) X(sha256_h[4]) X(sha256_h[5]) \
    X(sha256_h[6]) X(sha256_h[7])

#define SHA256_K_LIST(X) \
    X(0x428a2f98) X(0x71374491) X(0xb5c0fbcf) X(0xe9b5dba5) X(0x3956c25b) X(0x59f111f1) \
    X(0x923f82a4) X(0xab1c5ed5) X(0xd807aa98) X(0x12835b01) X(0x243185be) X(0x550c7dc3) \
    X(0x72be5d74) X(0x80deb1fe) X(0x9bdc06a7) X(0xc19bf174) X(0xe49b69c1) X(0xefbe4786) \
    X(0x0fc19dc6) X(0x240ca1cc) X(0x2de92c6f) X(0x4a7484aa) X(0x5cb0a9dc) X(0x76f988da) \
    X(0x983e5152) X(0xa831c66d) X(0xb00327c8) X(0xbf597fc7) X(0xc6e00bf3) X(0xd5a79147) \
    X(0x06ca6351) X(0x14292967) X(0x27b70a85) X(0x2e1b2138) X(0x4d2c6dfc) X(0x53380d13) \
    X(0x650a7354) X(0x766a0abb) X(0x81c2c92e) X(0x92722c85) X(0xa2bfe8a1) X(0xa81a664b) \
    X(0xc24b8b70) X(0xc76c51a3) X(0xd192e819) X(0xd6990624) X(0xf40e3585) X(0x106aa070) \
    X(0x19a4c116) X(0x1e376c08) X(0x2748774c) X(0x34b0bcb5) X(0x391c0cb3) X(0x4ed8aa4a) \
    X(0x5b9cca4f) X(0x682e6ff3) X(0x748f82ee) X(0x78a5636f) X(0x84c87814) X(0x8cc70208) \
    X(0x90befffa) X(0xa4506ceb) X(0xbef9a3f7) X(0xc67178f2)

#define REP4(v) v, v, v, v,
#define REP8(v) v, v, v, v, v, v, v, v,

alignas(128) const uint32_t sha256_4h[8 * 4] = {SHA256_H_LIST(REP4)};
alignas(128) const uint32_t sha256_4k[64 * 4] = {SHA256_K_LIST(REP4)};
alignas(128) const uint32_t sha256_8h[8 * 8] = {SHA256_H_LIST(REP8)};
alignas(128) const uint32_t sha256_8k[64 * 8] = {SHA256_K_LIST(REP8)};

// sigma1(0x100); sigma0(0x80000000); M8 + sigma0(M9) with M9 = 0;
// sigma0(0x100) + M14 with M14 = 0.
alignas(16) const uint32_t sha256d_4preext2_17[4] = {REP4(0x00a00000)};
alignas(16) const uint32_t sha256d_4preext2_23[4] = {REP4(0x11002000)};
alignas(16) const uint32_t sha256d_4preext2_24[4] = {REP4(0x80000000)};
alignas(16) const uint32_t sha256d_4preext2_30[4] = {REP4(0x00400022)};
alignas(32) const uint32_t sha256d_8preext2_17[8] = {REP8(0x00a00000)};
alignas(32) const uint32_t sha256d_8preext2_23[8] = {REP8(0x11002000)};
alignas(32) const uint32_t sha256d_8preext2_24[8] = {REP8(0x80000000)};
alignas(32) const uint32_t sha256d_8preext2_30[8] = {REP8(0x00400022)};
