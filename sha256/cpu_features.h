#pragma once
// The one place that executes CPUID and XGETBV. Every feature decision in
// the program is a function of the register values that a cpu_probe
// returns, so tests can hand the decisions any processor they like.

#include <stdint.h>

struct cpuid_regs {
    uint32_t eax, ebx, ecx, edx;
};

struct cpu_probe {
    void *ctx;
    cpuid_regs (*cpuid)(void *ctx, uint32_t leaf, uint32_t subleaf);
    uint64_t (*xgetbv)(void *ctx, uint32_t xcr);
};

// Executes the real instructions on this processor.
extern const cpu_probe real_cpu;
