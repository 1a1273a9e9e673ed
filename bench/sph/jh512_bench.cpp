// JH-512 hashes per second on 64- and 80-byte messages: init, one
// update, close, as the chain calls it.

#include <benchmark/benchmark.h>
#include <string.h>

#include "sph/jh512.h"

namespace {

void jh512(benchmark::State &state, size_t len)
{
    unsigned char msg[80], out[64];
    for (size_t i = 0; i < len; i++)
        msg[i] = (unsigned char)(i * 29 + 3);
    uint32_t nonce = 0;
    for (auto _ : state) {
        memcpy(msg, &nonce, 4);
        nonce++;
        sph_jh512_context cc;
        sph_jh512_init(&cc);
        sph_jh512(&cc, msg, len);
        sph_jh512_close(&cc, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["hashes"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(jh512, 64_bytes, 64);
BENCHMARK_CAPTURE(jh512, 80_bytes, 80);
