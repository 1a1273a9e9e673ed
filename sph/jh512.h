#pragma once
// JH-512, the final (third SHA-3 round) version: 1024-bit state, E8 of 42
// rounds, 64-byte blocks.

#include <stddef.h>
#include <stdint.h>

// Caller-owned and never allocated. Messages of any length may be fed in any
// number of calls. sph_jh512_close leaves the context spent: call
// sph_jh512_init again before reusing it.
struct sph_jh512_context {
    uint64_t h[16];  // state, in the byte order of its bit string
    unsigned char buf[64];  // bytes of the block being filled
    size_t ptr;  // bytes in buf
    uint64_t blocks;  // blocks compressed so far
};

void sph_jh512_init(sph_jh512_context *cc);
void sph_jh512(sph_jh512_context *cc, const void *data, size_t len);
void sph_jh512_close(sph_jh512_context *cc, void *dst);  // writes 64 bytes
