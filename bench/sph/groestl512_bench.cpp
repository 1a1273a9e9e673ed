// Groestl-512 hashes per second on 64- and 80-byte messages: init, one
// update, close, as the chain calls it.

#include <benchmark/benchmark.h>
#include <string.h>

#include "sph/groestl512.h"

namespace {

void groestl512(benchmark::State &state, size_t len)
{
    unsigned char msg[80], out[64];
    for (size_t i = 0; i < len; i++)
        msg[i] = (unsigned char)(i * 29 + 3);
    uint32_t nonce = 0;
    for (auto _ : state) {
        memcpy(msg, &nonce, 4);
        nonce++;
        sph_groestl512_context cc;
        sph_groestl512_init(&cc);
        sph_groestl512(&cc, msg, len);
        sph_groestl512_close(&cc, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["hashes"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(groestl512, 64_bytes, 64);
BENCHMARK_CAPTURE(groestl512, 80_bytes, 80);
