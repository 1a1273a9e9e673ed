// Keccak-512 hashes per second on 64- and 80-byte messages (init, one
// update, close, as the chain calls it), beside OpenSSL's SHA3-512 on the
// same 64-byte messages: the same permutation with another padding byte.
// OpenSSL is timed both through its one-shot EVP_Digest and through one
// reused context with the digest fetched once, the cheaper way to call it.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <string.h>

#include "sph/keccak512.h"

namespace {

void fill(unsigned char *msg, size_t len)
{
    for (size_t i = 0; i < len; i++)
        msg[i] = (unsigned char)(i * 29 + 3);
}

void keccak512(benchmark::State &state, size_t len)
{
    unsigned char msg[80], out[64];
    fill(msg, len);
    uint32_t nonce = 0;
    for (auto _ : state) {
        memcpy(msg, &nonce, 4);
        nonce++;
        sph_keccak512_context cc;
        sph_keccak512_init(&cc);
        sph_keccak512(&cc, msg, len);
        sph_keccak512_close(&cc, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["hashes"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void openssl_sha3_512_evp_digest(benchmark::State &state)
{
    unsigned char msg[64], out[64];
    fill(msg, 64);
    uint32_t nonce = 0;
    for (auto _ : state) {
        memcpy(msg, &nonce, 4);
        nonce++;
        if (!EVP_Digest(msg, 64, out, nullptr, EVP_sha3_512(), nullptr)) {
            state.SkipWithError("EVP_Digest failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["hashes"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void openssl_sha3_512_reused_ctx(benchmark::State &state)
{
    unsigned char msg[64], out[64];
    fill(msg, 64);
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!md || !ctx) {
        state.SkipWithError("no SHA3-512 in OpenSSL");
    } else {
        uint32_t nonce = 0;
        for (auto _ : state) {
            memcpy(msg, &nonce, 4);
            nonce++;
            if (!EVP_DigestInit_ex2(ctx, md, nullptr) || !EVP_DigestUpdate(ctx, msg, 64) ||
                !EVP_DigestFinal_ex(ctx, out, nullptr)) {
                state.SkipWithError("EVP_Digest* failed");
                break;
            }
            benchmark::DoNotOptimize(out);
        }
        state.counters["hashes"] =
            benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

}  // namespace

BENCHMARK_CAPTURE(keccak512, 64_bytes, 64);
BENCHMARK_CAPTURE(keccak512, 80_bytes, 80);
BENCHMARK(openssl_sha3_512_evp_digest);
BENCHMARK(openssl_sha3_512_reused_ctx);
