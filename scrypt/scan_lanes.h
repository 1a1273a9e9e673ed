#pragma once
// The scrypt scan with its lane count given rather than chosen: best = 1, 3
// or 6 lanes per ROMix call, 4, 12 or 24 nonces per batch. scanhash_scrypt
// passes scrypt_best_throughput(); tests pass each value the processor can
// run (6 needs AVX2).

#include <stdint.h>

int scanhash_scrypt_lanes(int best, int thr_id, uint32_t *pdata, unsigned char *scratchbuf,
                          const uint32_t *ptarget, uint32_t max_nonce, uint32_t *hashes_done);

// One batch of 4 * best lanes: hashes[i] := scrypt hash of headers[i], whose
// words 0 to 15 must be those that midstate was computed from. V is the
// 64-byte aligned ROMix table (768 KiB for best = 6).
void scrypt_hash_batch(int best, const uint32_t (*headers)[20], const uint32_t *midstate, uint32_t *V,
                       uint32_t (*hashes)[8]);
