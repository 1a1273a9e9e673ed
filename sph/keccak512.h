#pragma once
// Keccak-512 as submitted to the third SHA-3 round: Keccak-f[1600], 24 rounds,
// rate 72 bytes, capacity 1024 bits, padding 0x01 ... 0x80. This is not FIPS 202
// SHA3-512, which pads with 0x06 and so gives other digests.

#include <stddef.h>
#include <stdint.h>

// Caller-owned and never allocated. Messages of any length may be fed in any
// number of calls. sph_keccak512_close leaves the context spent: call
// sph_keccak512_init again before reusing it.
struct sph_keccak512_context {
    uint64_t lanes[25];  // state, six lanes stored complemented (see keccak512.cpp)
    unsigned char buf[72];  // bytes of the block being filled
    size_t ptr;  // bytes in buf
};

void sph_keccak512_init(sph_keccak512_context *cc);
void sph_keccak512(sph_keccak512_context *cc, const void *data, size_t len);
void sph_keccak512_close(sph_keccak512_context *cc, void *dst);  // writes 64 bytes
