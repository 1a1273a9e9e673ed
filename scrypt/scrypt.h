#pragma once
// scrypt(1024, 1, 1) nonce scan and its scratch buffer.

#include <stdint.h>

// The per-thread scratch buffer (24 ROMix tables of 128 KiB and 63 bytes of
// alignment slack) from malloc, or nullptr; release it with free().
unsigned char *scrypt_buffer_alloc();

// Lanes per ROMix kernel call for this processor: 6 (AVX2 usable), 1 or 3.
int scrypt_best_throughput();

int scanhash_scrypt(int thr_id, uint32_t *pdata, unsigned char *scratchbuf, const uint32_t *ptarget,
                    uint32_t max_nonce, uint32_t *hashes_done);
