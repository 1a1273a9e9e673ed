#pragma once
// BMW-512 (Blue Midnight Wish) as tweaked for the second SHA-3 round, with
// the final compression: 128-byte blocks, 64-byte digest.
//
// The context is the caller's; nothing is allocated. Messages of any length
// may be fed in any number of updates, and an update of no bytes may pass a
// null pointer. sph_bmw512_close leaves the context spent: call
// sph_bmw512_init before using it again.

#include <stddef.h>
#include <stdint.h>

struct sph_bmw512_context {
    uint64_t h[16];          // chaining value
    uint64_t count;          // message bytes already compressed
    size_t ptr;              // bytes waiting in buf
    unsigned char buf[128];  // the block being filled
};

void sph_bmw512_init(sph_bmw512_context *cc);
void sph_bmw512(sph_bmw512_context *cc, const void *data, size_t len);
void sph_bmw512_close(sph_bmw512_context *cc, void *dst);  // writes 64 bytes
