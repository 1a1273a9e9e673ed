#pragma once
// Keccak-512 as submitted to the third SHA-3 round: Keccak-f[1600] of 24
// rounds, capacity 1024 bits, padding 0x01 ... 0x80; 72-byte blocks (the
// rate), 64-byte digest. This is not FIPS 202 SHA3-512, which pads with 0x06
// and so gives other digests.
//
// The context is the caller's; nothing is allocated. Messages of any length
// may be fed in any number of updates, and an update of no bytes may pass a
// null pointer. sph_keccak512_close leaves the context spent: call
// sph_keccak512_init before using it again.

#include <stddef.h>
#include <stdint.h>

struct sph_keccak512_context {
    uint64_t lanes[25];     // state, six lanes stored complemented (see keccak512.cpp)
    unsigned char buf[72];  // the block being filled
    size_t ptr;             // bytes waiting in buf
};

void sph_keccak512_init(sph_keccak512_context *cc);
void sph_keccak512(sph_keccak512_context *cc, const void *data, size_t len);
void sph_keccak512_close(sph_keccak512_context *cc, void *dst);  // writes 64 bytes
