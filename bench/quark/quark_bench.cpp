// The quark chain and its scan on one thread.

#include <benchmark/benchmark.h>
#include <string.h>

#include "pool/state.h"
#include "quark/quark.h"

namespace {

void Hash9_80_bytes(benchmark::State &state)
{
    unsigned char header[80], out[32];
    for (int i = 0; i < 80; i++)
        header[i] = (unsigned char)(i * 37 + 11);
    for (auto _ : state) {
        Hash9(out, header);
        memcpy(header + 76, out, 4);  // each hash depends on the last, as the scan's do not
        benchmark::DoNotOptimize(out);
    }
    state.counters["hashes/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(Hash9_80_bytes);

void scanhash_quark_one_thread(benchmark::State &state)
{
    static restart_slot slot[1];
    work_restart = slot;
    uint32_t data[32] = {}, target[8] = {};
    for (int i = 0; i < 19; i++)
        data[i] = 0x9e3779b9u * (uint32_t)(i + 1);
    data[20] = 0x80000000;
    data[31] = 0x00000280;
    const uint32_t batch = 4096;
    uint64_t hashes = 0;
    for (auto _ : state) {
        uint32_t done = 0;
        uint32_t first = data[19];
        scanhash_quark(0, data, target, first + batch - 1, &done);
        hashes += done;
        data[19] = first + batch;
    }
    state.counters["hashes/s"] = benchmark::Counter((double)hashes, benchmark::Counter::kIsRate);
}
BENCHMARK(scanhash_quark_one_thread)->Unit(benchmark::kMillisecond);

}  // namespace
