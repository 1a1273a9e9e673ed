// Skein-512-512 hashes per second on 64- and 80-byte messages (init, one update,
// close). Each digest is folded into the next message, as the chain feeds one
// function's digest to the next.

#include <string.h>

#include <benchmark/benchmark.h>

#include "sph/skein512.h"

namespace {

void skein512_rate(benchmark::State &state, size_t len)
{
    unsigned char msg[80], out[64];
    for (size_t i = 0; i < len; i++)
        msg[i] = (unsigned char)(i * 29 + 11);
    for (auto _ : state) {
        sph_skein512_context cc;
        sph_skein512_init(&cc);
        sph_skein512(&cc, msg, len);
        sph_skein512_close(&cc, out);
        memcpy(msg, out, 8);
    }
    benchmark::DoNotOptimize(msg);
    state.counters["hashes"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(skein512_rate, 64, 64);
BENCHMARK_CAPTURE(skein512_rate, 80, 80);
