// scrypt hashes per second on one thread: each ROMix member (forced), the
// scan on each lane path, and the libraries' scrypt (OpenSSL; libsodium when
// built with it) hashing the same headers one by one. Prints every rate as a ratio to the fastest library at the end.

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#ifdef KORVALD_BENCH_SODIUM
#include <sodium.h>
#endif

#include "pool/state.h"
#include "scrypt/romix.h"
#include "scrypt/scan_lanes.h"
#include "scrypt/scrypt.h"

namespace {

enum class needs { nothing, avx, xop, avx2 };

bool usable(needs isa)
{
    switch (isa) {
    case needs::avx: return scrypt_choose_core_3way(real_cpu) != scrypt_core_3way_xmm;
    case needs::xop: return scrypt_choose_core_3way(real_cpu) == scrypt_core_3way_xop;
    case needs::avx2: return scrypt_best_throughput_on(real_cpu) == 6;
    default: return true;
    }
}

uint32_t bench_header[32] = {0x01000000, 0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321, 0x11111111,
                             0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777,
                             0x88888888, 0x99999999, 0xaaaaaaaa, 0xbbbbbbbb, 0xcccccccc, 0x4e8b4ab9,
                             0xf0ff0f1e, 0x00000000, 0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00000280};

void romix_member(benchmark::State &state, romix_kernel run, int lanes, needs isa)
{
    if (!usable(isa)) {
        state.SkipWithError("instruction set not usable on this processor");
        return;
    }
    alignas(64) uint32_t X[6 * 32];
    for (int i = 0; i < 6 * 32; ++i)
        X[i] = uint32_t(i * 0x9E3779B9u);
    auto *V = static_cast<uint32_t *>(aligned_alloc(64, 6 * 131072));
    for (auto _ : state) {
        run(X, V);
        benchmark::DoNotOptimize(X);
    }
    free(V);
    state.SetItemsProcessed(state.iterations() * lanes);
}

// 48 nonces per scan: 12, 4 or 2 batches.
void scan_path(benchmark::State &state, int best)
{
    if (best == 6 && !usable(needs::avx2)) {
        state.SkipWithError("AVX2 not usable on this processor");
        return;
    }
    static restart_slot slot[1];
    work_restart = slot;
    unsigned char *scratch = scrypt_buffer_alloc();
    uint32_t data[32], target[8] = {};
    memcpy(data, bench_header, sizeof data);
    uint32_t nonce = 0;
    int64_t hashes = 0;
    for (auto _ : state) {
        data[19] = nonce;
        uint32_t done = 0;
        benchmark::DoNotOptimize(scanhash_scrypt_lanes(best, 0, data, scratch, target, nonce + 47, &done));
        nonce += done;
        hashes += done;
    }
    free(scratch);
    state.SetItemsProcessed(hashes);
}

// The next header of the sequence, as the 80 bytes the libraries hash.
void next_header_bytes(uint32_t *data, unsigned char *header)
{
    ++data[19];
    for (int w = 0; w < 20; ++w)
        for (int b = 0; b < 4; ++b)
            header[4 * w + b] = uint8_t(data[w] >> (24 - 8 * b));
}

void library_openssl(benchmark::State &state)
{
    uint32_t data[20];
    memcpy(data, bench_header, sizeof data);
    unsigned char header[80], out[32];
    for (auto _ : state) {
        next_header_bytes(data, header);
        EVP_PBE_scrypt(reinterpret_cast<const char *>(header), 80, header, 80, 1024, 1, 1, 0, out, 32);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(library_openssl);

#ifdef KORVALD_BENCH_SODIUM
void library_sodium(benchmark::State &state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    uint32_t data[20];
    memcpy(data, bench_header, sizeof data);
    unsigned char header[80], out[32];
    for (auto _ : state) {
        next_header_bytes(data, header);
        if (crypto_pwhash_scryptsalsa208sha256_ll(header, 80, header, 80, 1024, 1, 1, out, 32) != 0)
            state.SkipWithError("libsodium scrypt failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(library_sodium);
#endif

BENCHMARK_CAPTURE(romix_member, scrypt_core_gen, scrypt_core_gen, 1, needs::nothing);
BENCHMARK_CAPTURE(romix_member, scrypt_core_xmm, scrypt_core_xmm, 1, needs::nothing);
BENCHMARK_CAPTURE(romix_member, scrypt_core_3way_xmm, scrypt_core_3way_xmm, 3, needs::nothing);
BENCHMARK_CAPTURE(romix_member, scrypt_core_3way_avx, scrypt_core_3way_avx, 3, needs::avx);
BENCHMARK_CAPTURE(romix_member, scrypt_core_3way_xop, scrypt_core_3way_xop, 3, needs::xop);
BENCHMARK_CAPTURE(romix_member, scrypt_core_6way_avx2, scrypt_core_6way_avx2, 6, needs::avx2);
BENCHMARK_CAPTURE(scan_path, 4_lanes, 1);
BENCHMARK_CAPTURE(scan_path, 12_lanes, 3);
BENCHMARK_CAPTURE(scan_path, 24_lanes, 6);

// Keeps each run's rate so the ratios can be printed after the table.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("items_per_second");
            if (!r.error_occurred && it != r.counters.end())
                rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double fastest_library = 0;
    for (auto &[name, rate] : reporter.rates)
        if (name.rfind("library_", 0) == 0 && rate > fastest_library)
            fastest_library = rate;
    if (fastest_library > 0) {
        printf("\nscrypt hashes/s per thread, as a ratio to the fastest library (%.0f/s):\n", fastest_library);
        for (auto &[name, rate] : reporter.rates)
            printf("  %-40s %10.0f/s  %5.2fx\n", name.c_str(), rate, rate / fastest_library);
    }
    benchmark::Shutdown();
    return 0;
}
