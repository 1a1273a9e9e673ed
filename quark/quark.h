#pragma once
// The quark hash of an 80-byte block header, nine 512-bit hashes over six
// functions, and its nonce scan.

#include <stdint.h>

// Writes the 32-byte quark hash of the 80 bytes at input.
void Hash9(void *output, const void *input);

int scanhash_quark(int thr_id, uint32_t *pdata, const uint32_t *ptarget, uint32_t max_nonce,
                   uint32_t *hashes_done);
