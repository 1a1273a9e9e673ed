#pragma once
// Groestl-512, the final (tweaked, third SHA-3 round) version: 1024-bit state,
// permutations P and Q of 14 rounds, 128-byte blocks.

#include <stddef.h>
#include <stdint.h>

// Caller-owned and never allocated. Messages of any length may be fed in any
// number of calls. sph_groestl512_close leaves the context spent: call
// sph_groestl512_init again before reusing it.
struct sph_groestl512_context {
    uint64_t h[16];  // chaining value; column j is word j, row 0 in the low byte
    unsigned char buf[128];  // bytes of the block being filled
    size_t ptr;  // bytes in buf
    uint64_t blocks;  // blocks compressed so far
};

void sph_groestl512_init(sph_groestl512_context *cc);
void sph_groestl512(sph_groestl512_context *cc, const void *data, size_t len);
void sph_groestl512_close(sph_groestl512_context *cc, void *dst);  // writes 64 bytes
