#include "sha256/cpu_features.h"

#include <cpuid.h>

static cpuid_regs real_cpuid(void *, uint32_t leaf, uint32_t subleaf)
{
    cpuid_regs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// Callers execute this only after CPUID reported OSXSAVE.
static uint64_t real_xgetbv(void *, uint32_t xcr)
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
    return (uint64_t)hi << 32 | lo;
}

const cpu_probe real_cpu = {nullptr, real_cpuid, real_xgetbv};
