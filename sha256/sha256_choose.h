#pragma once
// The processor tests that decide which SHA-256 kernels may run, as pure
// functions of what a cpu_probe reports. The scrypt choosers use the same
// tests in the same order.

#include "sha256/cpu_features.h"

enum sha256_family { SHA256_FAMILY_SSE2, SHA256_FAMILY_AVX, SHA256_FAMILY_XOP };

// CPUID leaf 1: OSXSAVE and AVX both set.
bool cpu_avx_test(const cpu_probe &cpu);
// XGETBV(0): SSE and AVX register state saved. Only after cpu_avx_test.
bool cpu_xcr0_test(const cpu_probe &cpu);
// CPUID leaf 0x80000001: XOP.
bool cpu_xop_test(const cpu_probe &cpu);
// AVX test, leaf 7 AVX2 flag, XCR0 test, in this order.
bool cpu_avx2_test(const cpu_probe &cpu);

sha256_family sha256_choose_4way(const cpu_probe &cpu);

// Stores the family's members in both 4-lane kernel pointers.
void sha256_install_4way(sha256_family family);
