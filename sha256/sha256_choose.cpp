#include "sha256/sha256_choose.h"

#include "sha256/sha256.h"
#include "sha256/sha256_lanes.h"

std::atomic<sha256_core_fn> sha256_transform_4way_core_addr{nullptr};
std::atomic<sha256d_ms_fn> sha256d_ms_4way_addr{nullptr};

bool cpu_avx_test(const cpu_probe &cpu)
{
    const uint32_t osxsave_avx = 1u << 27 | 1u << 28;
    return (cpu.cpuid(cpu.ctx, 1, 0).ecx & osxsave_avx) == osxsave_avx;
}

bool cpu_xcr0_test(const cpu_probe &cpu)
{
    return (cpu.xgetbv(cpu.ctx, 0) & 6) == 6;
}

bool cpu_xop_test(const cpu_probe &cpu)
{
    return (cpu.cpuid(cpu.ctx, 0x80000001, 0).ecx & 0x800) != 0;
}

bool cpu_avx2_test(const cpu_probe &cpu)
{
    return cpu_avx_test(cpu) && (cpu.cpuid(cpu.ctx, 7, 0).ebx & 0x20) != 0 && cpu_xcr0_test(cpu);
}

// XGETBV faults while OSXSAVE is clear, so the XCR0 test only runs after
// the AVX test passed; XOP counts only where AVX state is usable.
sha256_family sha256_choose_4way(const cpu_probe &cpu)
{
    if (!cpu_avx_test(cpu) || !cpu_xcr0_test(cpu))
        return SHA256_FAMILY_SSE2;
    return cpu_xop_test(cpu) ? SHA256_FAMILY_XOP : SHA256_FAMILY_AVX;
}

void sha256_install_4way(sha256_family family)
{
    sha256_core_fn core = sha256_transform_4way_core_sse2;
    sha256d_ms_fn ms = sha256d_ms_4way_sse2;
    if (family == SHA256_FAMILY_XOP) {
        core = sha256_transform_4way_core_xop;
        ms = sha256d_ms_4way_xop;
    } else if (family == SHA256_FAMILY_AVX) {
        core = sha256_transform_4way_core_avx;
        ms = sha256d_ms_4way_avx;
    }
    sha256d_ms_4way_addr.store(ms, std::memory_order_relaxed);
    sha256_transform_4way_core_addr.store(core, std::memory_order_relaxed);
}

int sha256_use_4way()
{
    sha256_install_4way(sha256_choose_4way(real_cpu));
    return 1;
}

int sha256_use_8way()
{
    return cpu_avx2_test(real_cpu) ? 1 : 0;
}

void sha256d_ms_4way(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                     const uint32_t *prehash)
{
    sha256d_ms_4way_addr.load(std::memory_order_relaxed)(hash, data, midstate, prehash);
}
