#pragma once
// scrypt(1024, 1, 1) nonce scan and its scratch buffer.

#include <stdint.h>

unsigned char *scrypt_buffer_alloc();
int scrypt_best_throughput();
int scanhash_scrypt(int thr_id, uint32_t *pdata, unsigned char *scratchbuf, const uint32_t *ptarget,
                    uint32_t max_nonce, uint32_t *hashes_done);
