#pragma once
// The SHA-256 stages of scrypt(1024, 1, 1) on an 80-byte header, in 4-lane
// and 8-lane interleaved form (word w of lane k at index n*w + k). Every lane
// has its own header (lanes differ in the nonce, row 19) and the same
// midstate, the SHA-256 state after header words 0 to 15. The 8-lane forms
// need AVX2; the 4-lane forms need sha256_use_4way to have run.

#include <stdint.h>

extern const uint32_t keypad_4way[4 * 12];
extern const uint32_t innerpad_4way[4 * 11];
extern const uint32_t outerpad_4way[4 * 8];
extern const uint32_t finalblk_4way[4 * 16];
extern const uint32_t finalblk_8way[8 * 16];

// HMAC-SHA-256 key set-up for the whole 80-byte header as key: reads header
// rows 16 to 19; midstate may be the same array as inner.
void hmac_sha256_setkey_80_4way(const uint32_t *header, const uint32_t *midstate, uint32_t *inner,
                                uint32_t *outer);
void hmac_sha256_setkey_80_8way(const uint32_t *header, const uint32_t *midstate, uint32_t *inner,
                                uint32_t *outer);

// PBKDF2-HMAC-SHA-256, one iteration, salt = header, 128 bytes out as the
// 32-row scrypt block. The states are left unchanged; block may be the
// header's own array.
void pbkdf2_sha256_80_to_128_4way(const uint32_t *inner, const uint32_t *outer, const uint32_t *header,
                                  uint32_t *block);
void pbkdf2_sha256_80_to_128_8way(const uint32_t *inner, const uint32_t *outer, const uint32_t *header,
                                  uint32_t *block);

// PBKDF2-HMAC-SHA-256, one iteration, salt = the scrypt block, 32 bytes out
// as 8 hash rows (hash word order). Consumes both states; hash may be the
// block's own array.
void pbkdf2_sha256_128_to_32_4way(uint32_t *inner, uint32_t *outer, const uint32_t *block, uint32_t *hash);
void pbkdf2_sha256_128_to_32_8way(uint32_t *inner, uint32_t *outer, const uint32_t *block, uint32_t *hash);
