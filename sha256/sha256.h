#pragma once
// Scalar, double and multi-lane SHA-256, the kernel choosers and the
// sha256d nonce scan.

#include <stdint.h>

// H(0), the initial hash value. Defined here, not in a source file, so
// that the kernels see its words as constants.
inline constexpr uint32_t sha256_h[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
extern const uint32_t sha256d_hash1[16];

void sha256_init(uint32_t *state);
void sha256_transform(uint32_t *state, const uint32_t *block, int swap);
void sha256d(unsigned char *hash, const unsigned char *data, int len);

// Interleaved lanes: word w of lane k at index n*w + k.
void sha256_init_4way(uint32_t *state);
void sha256_transform_4way(uint32_t *state, const uint32_t *block, int swap);
void sha256_init_8way(uint32_t *state);  // AVX2 only
void sha256_transform_8way(uint32_t *state, const uint32_t *block, int swap);  // AVX2 only

int sha256_use_4way();
int sha256_use_8way();

int scanhash_sha256d(int thr_id, uint32_t *pdata, const uint32_t *ptarget, uint32_t max_nonce,
                     uint32_t *hashes_done);
