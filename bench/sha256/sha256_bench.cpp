// Nonces per second of every sha256d midstate kernel (forced, not chosen),
// of the scan on each path, and of OpenSSL's SHA-256 compression used the
// plain way on the same headers: the first block once, then two
// compressions per nonce. Compare items_per_second across the rows; run
// with OPENSSL_ia32cap=:~0x20000000 to keep OpenSSL off the SHA extensions.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <string.h>

#include "pool/state.h"
#include "sha256/sha256.h"
#include "sha256/sha256_choose.h"
#include "sha256/sha256_lanes.h"

// The XOP source built with shift rotations (sha256_xop_portable).
void sha256d_ms_4way_xop_portable(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                                  const uint32_t *prehash);

namespace {

restart_slot bench_slot[1];

void bench_header(uint32_t *data)
{
    for (int i = 0; i < 20; i++)
        data[i] = 0x01234567u * (i + 1) ^ 0x9e3779b9u;
    memset(data + 20, 0, 48);
    data[20] = 0x80000000;
    data[31] = 0x00000280;
}

const char *unusable(int lanes, sha256d_ms_fn kernel)
{
    if (lanes == 8 && !cpu_avx2_test(real_cpu))
        return "no usable AVX2";
    if (kernel == sha256d_ms_4way_avx || kernel == sha256d_ms_4way_xop ||
        kernel == sha256d_ms_4way_xop_portable)
        if (!cpu_avx_test(real_cpu) || !cpu_xcr0_test(real_cpu))
            return "no usable AVX";
    if (kernel == sha256d_ms_4way_xop && !cpu_xop_test(real_cpu))
        return "no XOP";
    return nullptr;
}

template <int L>
void ms_member(benchmark::State &state, sha256d_ms_fn kernel)
{
    if (const char *why = unusable(L, kernel)) {
        state.SkipWithError(why);
        return;
    }
    alignas(128) uint32_t data[64 * L], midstate[8 * L], prehash[8 * L], hash[8 * L];
    uint32_t header[32], rows[32], mid[8], pre[8];
    bench_header(header);
    sha256d_fixed_schedule(rows, header + 16);
    sha256_init(mid);
    sha256_transform(mid, header, 0);
    sha256d_first_rounds(pre, mid, header + 16);
    for (int k = 0; k < L; k++) {
        for (int t = 0; t < 32; t++)
            data[L * t + k] = rows[t];
        for (int w = 0; w < 8; w++) {
            midstate[L * w + k] = mid[w];
            prehash[L * w + k] = pre[w];
        }
    }
    uint32_t n = 0;
    for (auto _ : state) {
        for (int k = 0; k < L; k++)
            data[3 * L + k] = n++;
        kernel(hash, data, midstate, prehash);
        benchmark::DoNotOptimize(hash[7 * L]);
    }
    state.SetItemsProcessed(state.iterations() * L);
}

void ms_4way(benchmark::State &state, sha256d_ms_fn kernel) { ms_member<4>(state, kernel); }
void ms_8way(benchmark::State &state, sha256d_ms_fn kernel) { ms_member<8>(state, kernel); }

void scan(benchmark::State &state, int lanes, sha256d_ms_fn kernel)
{
    if (const char *why = unusable(lanes, kernel)) {
        state.SkipWithError(why);
        return;
    }
    sha256_use_4way();
    if (kernel == sha256d_ms_4way) {
        // Name the member this row measures: whatever the chooser installed.
        sha256d_ms_fn m = sha256d_ms_4way_addr.load();
        state.SetLabel(m == sha256d_ms_4way_xop ? "xop" : m == sha256d_ms_4way_avx ? "avx" : "sse2");
    }
    work_restart = bench_slot;
    uint32_t header[32], target[8] = {0, 0, 0, 0, 0, 0, 0, 0}, done = 0;
    bench_header(header);
    const uint32_t span = 1 << 16;
    uint64_t total = 0;
    uint32_t first = 0;
    for (auto _ : state) {
        header[19] = first;
        sha256d_scan_lanes(lanes, kernel, 0, header, target, first + span - 1, &done);
        total += done;
        first += span;
    }
    state.SetItemsProcessed((int64_t)total);
}

// sha256d of the same header per nonce with OpenSSL's compression.
void openssl_reference(benchmark::State &state)
{
    uint32_t header[32];
    bench_header(header);
    unsigned char bytes[128];
    for (int i = 0; i < 32; i++)
        for (int b = 0; b < 4; b++)
            bytes[4 * i + b] = (unsigned char)(header[i] >> (24 - 8 * b));
    SHA256_CTX first;
    SHA256_Init(&first);
    SHA256_Transform(&first, bytes);

    unsigned char second[64] = {0};
    second[32] = 0x80;
    second[62] = 0x01;  // 256-bit message
    uint32_t n = 0;
    for (auto _ : state) {
        bytes[76] = (unsigned char)(n >> 24);
        bytes[77] = (unsigned char)(n >> 16);
        bytes[78] = (unsigned char)(n >> 8);
        bytes[79] = (unsigned char)n;
        n++;
        SHA256_CTX c = first;
        SHA256_Transform(&c, bytes + 64);
        for (int w = 0; w < 8; w++)
            for (int b = 0; b < 4; b++)
                second[4 * w + b] = (unsigned char)(c.h[w] >> (24 - 8 * b));
        SHA256_CTX d;
        SHA256_Init(&d);
        SHA256_Transform(&d, second);
        benchmark::DoNotOptimize(d.h[7]);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(openssl_reference)->Name("reference/openssl_transform");
BENCHMARK_CAPTURE(ms_4way, sse2, sha256d_ms_4way_sse2)->Name("sha256d_ms/4way_sse2");
BENCHMARK_CAPTURE(ms_4way, avx, sha256d_ms_4way_avx)->Name("sha256d_ms/4way_avx");
BENCHMARK_CAPTURE(ms_4way, xop, sha256d_ms_4way_xop)->Name("sha256d_ms/4way_xop");
BENCHMARK_CAPTURE(ms_4way, xop_portable, sha256d_ms_4way_xop_portable)
    ->Name("sha256d_ms/4way_xop_portable");
BENCHMARK_CAPTURE(ms_8way, avx2, sha256d_ms_8way)->Name("sha256d_ms/8way_avx2");
BENCHMARK_CAPTURE(scan, lanes8, 8, sha256d_ms_8way)->Name("scanhash_sha256d/8lane_avx2");
BENCHMARK_CAPTURE(scan, lanes4, 4, sha256d_ms_4way)->Name("scanhash_sha256d/4lane_chosen");
BENCHMARK_CAPTURE(scan, lanes4_sse2, 4, sha256d_ms_4way_sse2)->Name("scanhash_sha256d/4lane_sse2");

BENCHMARK_MAIN();
