#pragma once
// Internals of the multi-lane SHA-256 code: the replicated tables, the
// kernel members and the two 4-lane kernel pointers.

#include <stdint.h>

#include <atomic>

// Rows of the interleaved layout, each value repeated in every lane.
alignas(128) extern const uint32_t sha256_4h[8 * 4];
alignas(128) extern const uint32_t sha256_4k[64 * 4];
alignas(128) extern const uint32_t sha256_8h[8 * 8];
alignas(128) extern const uint32_t sha256_8k[64 * 8];

// Constant terms of the second hash's schedule in the midstate kernels.
alignas(16) extern const uint32_t sha256d_4preext2_17[4];
alignas(16) extern const uint32_t sha256d_4preext2_23[4];
alignas(16) extern const uint32_t sha256d_4preext2_24[4];
alignas(16) extern const uint32_t sha256d_4preext2_30[4];
alignas(32) extern const uint32_t sha256d_8preext2_17[8];
alignas(32) extern const uint32_t sha256d_8preext2_23[8];
alignas(32) extern const uint32_t sha256d_8preext2_24[8];
alignas(32) extern const uint32_t sha256d_8preext2_30[8];

// A compression core: `schedule` is a 64-row area, 128-byte aligned, whose
// rows 0 to 15 hold the block; the core extends it in place and adds the
// 64 rounds into `state` (any alignment).
typedef void (*sha256_core_fn)(uint32_t *state, uint32_t *schedule);

// A midstate kernel: word 7 of the second SHA-256 state of each lane's
// double hash into hash row 7 (see sha256d_scan.cpp for the buffers).
typedef void (*sha256d_ms_fn)(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                              const uint32_t *prehash);

void sha256_transform_4way_core_sse2(uint32_t *state, uint32_t *schedule);
void sha256_transform_4way_core_avx(uint32_t *state, uint32_t *schedule);
void sha256_transform_4way_core_xop(uint32_t *state, uint32_t *schedule);
void sha256_transform_8way_core_avx2(uint32_t *state, uint32_t *schedule);

void sha256d_ms_4way_sse2(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                          const uint32_t *prehash);
void sha256d_ms_4way_avx(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                         const uint32_t *prehash);
void sha256d_ms_4way_xop(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                         const uint32_t *prehash);
void sha256d_ms_8way(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                     const uint32_t *prehash);

// Set by sha256_use_4way, always to members of one family; null until its
// first run. Relaxed loads and stores: every writer stores the same pair.
extern std::atomic<sha256_core_fn> sha256_transform_4way_core_addr;
extern std::atomic<sha256d_ms_fn> sha256d_ms_4way_addr;

void sha256d_ms_4way(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                     const uint32_t *prehash);

// The scan body for a given lane count (4 or 8) and midstate kernel.
// scanhash_sha256d picks both from the processor; tests call it directly.
int sha256d_scan_lanes(int lanes, sha256d_ms_fn kernel, int thr_id, uint32_t *pdata,
                       const uint32_t *ptarget, uint32_t max_nonce, uint32_t *hashes_done);

// Once-per-scan parts of the sha256d scan (W: header words 16 to 31).
void sha256d_fixed_schedule(uint32_t *rows, const uint32_t *W);
void sha256d_first_rounds(uint32_t *prehash, const uint32_t *midstate, const uint32_t *W);
