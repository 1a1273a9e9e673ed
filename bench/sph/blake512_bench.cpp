// BLAKE-512 hashes per second on 64- and 80-byte messages (init, one update,
// close), beside libsodium's BLAKE2b-512 (whichever compression libsodium
// picks for this processor) on the same messages. Each digest is folded into
// the next message, as the chain feeds one function's digest to the next.

#include <string.h>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "sph/blake512.h"

namespace {

void fill_message(unsigned char *msg, size_t len)
{
    for (size_t i = 0; i < len; i++)
        msg[i] = (unsigned char)(i * 29 + 11);
}

void blake512_rate(benchmark::State &state, size_t len)
{
    unsigned char msg[80], out[64];
    fill_message(msg, len);
    for (auto _ : state) {
        sph_blake512_context cc;
        sph_blake512_init(&cc);
        sph_blake512(&cc, msg, len);
        sph_blake512_close(&cc, out);
        memcpy(msg, out, 8);
    }
    benchmark::DoNotOptimize(msg);
    state.counters["hashes"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void blake2b512_sodium_rate(benchmark::State &state, size_t len)
{
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    unsigned char msg[80], out[64];
    fill_message(msg, len);
    for (auto _ : state) {
        crypto_generichash(out, 64, msg, len, nullptr, 0);
        memcpy(msg, out, 8);
    }
    benchmark::DoNotOptimize(msg);
    state.counters["hashes"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(blake512_rate, 64, 64);
BENCHMARK_CAPTURE(blake512_rate, 80, 80);
BENCHMARK_CAPTURE(blake2b512_sodium_rate, 64, 64);
BENCHMARK_CAPTURE(blake2b512_sodium_rate, 80, 80);
