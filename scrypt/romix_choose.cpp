// Which ROMix member runs, decided from CPUID and XGETBV at every call.

#include "scrypt/romix.h"
#include "scrypt/scrypt.h"
#include "sha256/sha256_choose.h"

namespace {

bool vendor_is(const cpuid_regs &leaf0, uint32_t ebx, uint32_t edx, uint32_t ecx)
{
    return leaf0.ebx == ebx && leaf0.edx == edx && leaf0.ecx == ecx;
}
bool genuine_intel(const cpuid_regs &leaf0) { return vendor_is(leaf0, 0x756E6547, 0x49656E69, 0x6C65746E); }
bool authentic_amd(const cpuid_regs &leaf0) { return vendor_is(leaf0, 0x68747541, 0x69746E65, 0x444D4163); }

// Processors on which one lane per call beats three: AMD extended families 0
// and 5, Intel family 6 models 0x1C, 0x26 and 0x36.
bool prefers_one_lane(const cpu_probe &cpu)
{
    cpuid_regs leaf0 = cpu.cpuid(cpu.ctx, 0, 0);
    if (authentic_amd(leaf0)) {
        uint32_t ext_family = cpu.cpuid(cpu.ctx, 1, 0).eax & 0x0FF00000;
        return ext_family == 0 || ext_family == 0x00500000;
    }
    if (genuine_intel(leaf0)) {
        uint32_t eax = cpu.cpuid(cpu.ctx, 1, 0).eax;
        uint32_t model = eax & 0x000F00F0;
        return (eax & 0x0FF00F00) == 0x00000600 &&
               (model == 0x000100C0 || model == 0x00020060 || model == 0x00030060);
    }
    return false;
}

}  // namespace

int scrypt_best_throughput_on(const cpu_probe &cpu)
{
    if (cpu_avx2_test(cpu))
        return 6;
    return prefers_one_lane(cpu) ? 1 : 3;
}

romix_kernel scrypt_choose_core(const cpu_probe &cpu)
{
    return genuine_intel(cpu.cpuid(cpu.ctx, 0, 0)) ? scrypt_core_xmm : scrypt_core_gen;
}

// The same tests, in the same order, as the 4-lane SHA-256 choice.
romix_kernel scrypt_choose_core_3way(const cpu_probe &cpu)
{
    switch (sha256_choose_4way(cpu)) {
    case SHA256_FAMILY_XOP: return scrypt_core_3way_xop;
    case SHA256_FAMILY_AVX: return scrypt_core_3way_avx;
    default: return scrypt_core_3way_xmm;
    }
}

int scrypt_best_throughput() { return scrypt_best_throughput_on(real_cpu); }

void scrypt_core(uint32_t *X, uint32_t *V) { scrypt_choose_core(real_cpu)(X, V); }
void scrypt_core_3way(uint32_t *X, uint32_t *V) { scrypt_choose_core_3way(real_cpu)(X, V); }
void scrypt_core_6way(uint32_t *X, uint32_t *V) { scrypt_core_6way_avx2(X, V); }
