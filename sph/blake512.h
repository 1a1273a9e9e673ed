#pragma once
// BLAKE-512: the final SHA-3 submission (16 rounds, salt zero), 64-byte digest.
//
// The context is the caller's; nothing is allocated. Any message length in
// any split into updates. After sph_blake512_close the context holds no
// usable state: call sph_blake512_init before using it again.

#include <stddef.h>
#include <stdint.h>

struct sph_blake512_context {
    uint64_t h[8];
    uint64_t count;  // message bytes already compressed
    size_t ptr;      // bytes waiting in buf
    unsigned char buf[128];
};

void sph_blake512_init(sph_blake512_context *cc);
void sph_blake512(sph_blake512_context *cc, const void *data, size_t len);
void sph_blake512_close(sph_blake512_context *cc, void *dst);
