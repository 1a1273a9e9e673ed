#pragma once
// Skein-512-512 (version 1.3): Threefish-512 in UBI chaining, 64-byte blocks,
// 64-byte digest.
//
// The context is the caller's; nothing is allocated. Messages of any length
// may be fed in any number of updates, and an update of no bytes may pass a
// null pointer. sph_skein512_close leaves the context spent: call
// sph_skein512_init before using it again.

#include <stddef.h>
#include <stdint.h>

struct sph_skein512_context {
    uint64_t h[8];          // chaining value
    uint64_t count;         // message bytes already compressed
    size_t ptr;             // bytes waiting in buf; a full block waits until more data comes
    unsigned char buf[64];  // the block being filled
};

void sph_skein512_init(sph_skein512_context *cc);
void sph_skein512(sph_skein512_context *cc, const void *data, size_t len);
void sph_skein512_close(sph_skein512_context *cc, void *dst);  // writes 64 bytes
