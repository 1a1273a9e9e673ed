#pragma once
// JH-512 in its final version (third SHA-3 round): 1024-bit state, E8 of 42
// rounds, 64-byte blocks, 64-byte digest.
//
// The context is the caller's; nothing is allocated. Messages of any length
// may be fed in any number of updates, and an update of no bytes may pass a
// null pointer. sph_jh512_close leaves the context spent: call
// sph_jh512_init before using it again.

#include <stddef.h>
#include <stdint.h>

struct sph_jh512_context {
    uint64_t h[16];         // state, in the byte order of its bit string
    unsigned char buf[64];  // the block being filled
    size_t ptr;             // bytes waiting in buf
    uint64_t blocks;        // blocks already compressed
};

void sph_jh512_init(sph_jh512_context *cc);
void sph_jh512(sph_jh512_context *cc, const void *data, size_t len);
void sph_jh512_close(sph_jh512_context *cc, void *dst);  // writes 64 bytes
