// Hashes per second of the six hash functions on 64- and 80-byte messages
// (init, one update, close: how the chain calls them), beside libsodium's
// BLAKE2b-512 for BLAKE-512 and OpenSSL's SHA3-512 for Keccak-512, the same
// permutation with another padding byte. Each digest is folded into the next
// message, as the chain feeds one function's digest to the next, so one hash
// cannot start before the last has ended.

#include <string.h>

#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "sph/blake512.h"
#include "sph/bmw512.h"
#include "sph/groestl512.h"
#include "sph/jh512.h"
#include "sph/keccak512.h"
#include "sph/skein512.h"

namespace {

// The loop of every benchmark here. hash(msg, len, out) writes the 64-byte
// digest and returns false where the library behind it failed.
template <typename Hash>
void hash_rate(benchmark::State &state, size_t len, Hash hash, const char *failure)
{
    unsigned char msg[80], out[64];
    for (size_t i = 0; i < len; i++)
        msg[i] = (unsigned char)(i * 29 + 11);
    for (auto _ : state) {
        if (!hash(msg, len, out)) {
            state.SkipWithError(failure);
            return;
        }
        memcpy(msg, out, 8);
    }
    benchmark::DoNotOptimize(msg);
    state.counters["hashes"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

template <typename Context, void (*Init)(Context *), void (*Update)(Context *, const void *, size_t),
          void (*Close)(Context *, void *)>
void sph_rate(benchmark::State &state, size_t len)
{
    auto hash = [](const unsigned char *msg, size_t n, unsigned char *out) {
        Context cc;
        Init(&cc);
        Update(&cc, msg, n);
        Close(&cc, out);
        return true;
    };
    hash_rate(state, len, hash, "cannot fail");
}

void blake2b512_libsodium_rate(benchmark::State &state, size_t len)
{
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    auto hash = [](const unsigned char *msg, size_t n, unsigned char *out) {
        return crypto_generichash(out, 64, msg, n, nullptr, 0) == 0;
    };
    hash_rate(state, len, hash, "crypto_generichash failed");
}

// Through the one-shot EVP_Digest, which looks the digest up on every call.
void sha3_512_openssl_one_shot_rate(benchmark::State &state, size_t len)
{
    auto hash = [](const unsigned char *msg, size_t n, unsigned char *out) {
        return EVP_Digest(msg, n, out, nullptr, EVP_sha3_512(), nullptr) == 1;
    };
    hash_rate(state, len, hash, "EVP_Digest failed");
}

// Through one reused context with the digest fetched once, the cheaper way to
// call OpenSSL.
void sha3_512_openssl_reused_context_rate(benchmark::State &state, size_t len)
{
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!md || !ctx) {
        state.SkipWithError("no SHA3-512 in OpenSSL");
    } else {
        auto hash = [md, ctx](const unsigned char *msg, size_t n, unsigned char *out) {
            return EVP_DigestInit_ex2(ctx, md, nullptr) && EVP_DigestUpdate(ctx, msg, n) &&
                   EVP_DigestFinal_ex(ctx, out, nullptr);
        };
        hash_rate(state, len, hash, "EVP_DigestInit_ex2, _Update or _Final_ex failed");
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

void add(const char *name, void (*rate)(benchmark::State &, size_t), size_t len)
{
    const std::string full = std::string(name) + "/" + std::to_string(len) + "_bytes";
    benchmark::RegisterBenchmark(full.c_str(), rate, len);
}

template <typename Context, void (*Init)(Context *), void (*Update)(Context *, const void *, size_t),
          void (*Close)(Context *, void *)>
void add_sph(const char *name)
{
    for (size_t len : {64, 80})
        add(name, sph_rate<Context, Init, Update, Close>, len);
}

const bool registered = [] {
    add_sph<sph_blake512_context, sph_blake512_init, sph_blake512, sph_blake512_close>("blake512");
    add("blake2b512_libsodium", blake2b512_libsodium_rate, 64);
    add("blake2b512_libsodium", blake2b512_libsodium_rate, 80);
    add_sph<sph_bmw512_context, sph_bmw512_init, sph_bmw512, sph_bmw512_close>("bmw512");
    add_sph<sph_groestl512_context, sph_groestl512_init, sph_groestl512, sph_groestl512_close>("groestl512");
    add_sph<sph_jh512_context, sph_jh512_init, sph_jh512, sph_jh512_close>("jh512");
    add_sph<sph_keccak512_context, sph_keccak512_init, sph_keccak512, sph_keccak512_close>("keccak512");
    add("sha3_512_openssl_one_shot", sha3_512_openssl_one_shot_rate, 64);
    add("sha3_512_openssl_reused_context", sha3_512_openssl_reused_context_rate, 64);
    add_sph<sph_skein512_context, sph_skein512_init, sph_skein512, sph_skein512_close>("skein512");
    return true;
}();

}  // namespace
