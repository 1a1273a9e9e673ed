#pragma once
// Salsa20/8 ROMix kernels of scrypt(1024, 1, 1) and the processor tests
// that choose among them.
//
// X holds 1, 3 or 6 scrypt blocks one after another (32 words each, word k
// being bytes 4k..4k+3 of the RFC 7914 block read little-endian); each is
// replaced by its ROMix. V is caller-owned scratch of 128 KiB per lane whose
// content on entry does not matter.

#include <stdint.h>

#include "sha256/cpu_features.h"

using romix_kernel = void (*)(uint32_t *X, uint32_t *V);

// Entry points. scrypt_core and scrypt_core_3way test the processor at every
// call; scrypt_core_6way needs AVX2 and tests nothing.
void scrypt_core(uint32_t *X, uint32_t *V);       // X 16-aligned, V 16-aligned, 128 KiB
void scrypt_core_3way(uint32_t *X, uint32_t *V);  // X 4-aligned, V 16-aligned, 384 KiB
void scrypt_core_6way(uint32_t *X, uint32_t *V);  // X 16-aligned, V 32-aligned, 768 KiB

// The members, each built for its own instruction set.
void scrypt_core_gen(uint32_t *X, uint32_t *V);
void scrypt_core_xmm(uint32_t *X, uint32_t *V);
void scrypt_core_3way_xmm(uint32_t *X, uint32_t *V);
void scrypt_core_3way_avx(uint32_t *X, uint32_t *V);
void scrypt_core_3way_xop(uint32_t *X, uint32_t *V);
void scrypt_core_6way_avx2(uint32_t *X, uint32_t *V);

// The decisions, as pure functions of what the probe reports; the entry
// points above and scrypt_best_throughput feed them real_cpu.
romix_kernel scrypt_choose_core(const cpu_probe &cpu);
romix_kernel scrypt_choose_core_3way(const cpu_probe &cpu);
int scrypt_best_throughput_on(const cpu_probe &cpu);
