#pragma once
// Groestl-512 in its final version (tweaked for the third SHA-3 round):
// 1024-bit state, permutations P and Q of 14 rounds, 128-byte blocks,
// 64-byte digest.
//
// The context is the caller's; nothing is allocated. Messages of any length
// may be fed in any number of updates, and an update of no bytes may pass a
// null pointer. sph_groestl512_close leaves the context spent: call
// sph_groestl512_init before using it again.

#include <stddef.h>
#include <stdint.h>

struct sph_groestl512_context {
    uint64_t h[16];          // chaining value; column j is word j, row 0 in the low byte
    unsigned char buf[128];  // the block being filled
    size_t ptr;              // bytes waiting in buf
    uint64_t blocks;         // blocks already compressed
};

void sph_groestl512_init(sph_groestl512_context *cc);
void sph_groestl512(sph_groestl512_context *cc, const void *data, size_t len);
void sph_groestl512_close(sph_groestl512_context *cc, void *dst);  // writes 64 bytes
