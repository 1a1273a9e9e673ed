// The sha256d nonce scan. Only the header's second block holds the nonce,
// so the first block (the midstate), the nonce-free schedule terms and the
// first three rounds of the second block are computed once per call; a
// midstate kernel then finishes L nonces at a time and yields only word 7
// of each double hash, and only lanes whose word 7 passes the quick filter
// are hashed in full and tested against the whole target.
//
// Buffers, in interleaved lanes (word w of lane k at L*w + k):
//   data      64 rows: rows 0-15 header words 16-31, row 3 each lane's
//             nonce; rows 16-31 the fixed schedule terms; rows 32-63 are
//             the kernel's working space.
//   midstate  8 rows: the state after header words 0-15.
//   prehash   8 rows: d, e, f, g, h, a, b, c after rounds 0-2 of block 2.
//   hash      8 rows: the kernel writes row 7.

#include <string.h>

#include "pool/state.h"
#include "pool/target.h"
#include "sha256/sha256.h"
#include "sha256/sha256_lanes.h"

static inline uint32_t ror(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}
static inline uint32_t s0(uint32_t x)
{
    return ror(x, 7) ^ ror(x, 18) ^ (x >> 3);
}
static inline uint32_t s1(uint32_t x)
{
    return ror(x, 17) ^ ror(x, 19) ^ (x >> 10);
}

// The terms of schedule words 16-31 that involve neither W3 (the nonce)
// nor any word from W18 on. W holds header words 16-31.
void sha256d_fixed_schedule(uint32_t *S, const uint32_t *W)
{
    memcpy(S, W, 64);
    S[16] = s1(W[14]) + W[9] + s0(W[1]) + W[0];
    S[17] = s1(W[15]) + W[10] + s0(W[2]) + W[1];
    S[18] = s1(S[16]) + W[11] + W[2];
    S[19] = s1(S[17]) + W[12] + s0(W[4]);
    S[20] = W[13] + s0(W[5]) + W[4];
    S[21] = W[14] + s0(W[6]) + W[5];
    S[22] = W[15] + s0(W[7]) + W[6];
    S[23] = S[16] + s0(W[8]) + W[7];
    S[24] = S[17] + s0(W[9]) + W[8];
    S[25] = s0(W[10]) + W[9];
    S[26] = s0(W[11]) + W[10];
    S[27] = s0(W[12]) + W[11];
    S[28] = s0(W[13]) + W[12];
    S[29] = s0(W[14]) + W[13];
    S[30] = s0(W[15]) + W[14];
    S[31] = s0(S[16]) + W[15];
}

// Rounds 0-2 of the second block from the midstate; stores d, e, f, g, h,
// a, b, c.
void sha256d_first_rounds(uint32_t *prehash, const uint32_t *midstate, const uint32_t *W)
{
    static const uint32_t K[3] = {0x428a2f98, 0x71374491, 0xb5c0fbcf};
    uint32_t a = midstate[0], b = midstate[1], c = midstate[2], d = midstate[3];
    uint32_t e = midstate[4], f = midstate[5], g = midstate[6], h = midstate[7];
    for (int t = 0; t < 3; t++) {
        uint32_t t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + W[t];
        uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const uint32_t out[8] = {d, e, f, g, h, a, b, c};
    memcpy(prehash, out, sizeof out);
}

// Full double hash of the header with its current nonce, in hash word
// order, for fulltest.
static void sha256d_header_hash(uint32_t *hash, const uint32_t *pdata)
{
    uint32_t S[16], T[8];
    sha256_init(S);
    sha256_transform(S, pdata, 0);
    sha256_transform(S, pdata + 16, 0);
    memcpy(S + 8, sha256d_hash1 + 8, 32);
    sha256_init(T);
    sha256_transform(T, S, 0);
    for (int i = 0; i < 8; i++)
        hash[i] = __builtin_bswap32(T[i]);
}

static void replicate(uint32_t *dst, const uint32_t *src, int rows, int L)
{
    for (int w = 0; w < rows; w++)
        for (int k = 0; k < L; k++)
            dst[L * w + k] = src[w];
}

template <int L>
static int scan_lanes(sha256d_ms_fn kernel, int thr_id, uint32_t *pdata, const uint32_t *ptarget,
                      uint32_t max_nonce, uint32_t *hashes_done)
{
    alignas(128) uint32_t data[64 * L];
    alignas(128) uint32_t midstate[8 * L];
    alignas(128) uint32_t prehash[8 * L];
    alignas(128) uint32_t hash[8 * L];
    uint32_t S[32], M[8], P[8];

    const uint32_t first = pdata[19];
    const uint32_t target7 = ptarget[7];
    uint32_t n = first - 1;

    sha256d_fixed_schedule(S, pdata + 16);
    sha256_init(M);
    sha256_transform(M, pdata, 0);
    sha256d_first_rounds(P, M, pdata + 16);
    replicate(data, S, 32, L);
    replicate(midstate, M, 8, L);
    replicate(prehash, P, 8, L);

    for (;;) {
        for (int k = 0; k < L; k++)
            data[3 * L + k] = ++n;
        kernel(hash, data, midstate, prehash);
        for (int k = 0; k < L; k++) {
            if (__builtin_bswap32(hash[7 * L + k]) > target7)
                continue;
            uint32_t full[8];
            pdata[19] = data[3 * L + k];
            sha256d_header_hash(full, pdata);
            if (fulltest(full, ptarget)) {
                *hashes_done = n - first + 1;
                return 1;
            }
        }
        if (n >= max_nonce)
            break;
        if (work_restart[thr_id].restart.load(std::memory_order_relaxed))
            break;
    }
    *hashes_done = n - first + 1;
    pdata[19] = n;
    return 0;
}

int sha256d_scan_lanes(int lanes, sha256d_ms_fn kernel, int thr_id, uint32_t *pdata,
                       const uint32_t *ptarget, uint32_t max_nonce, uint32_t *hashes_done)
{
    if (lanes == 8)
        return scan_lanes<8>(kernel, thr_id, pdata, ptarget, max_nonce, hashes_done);
    return scan_lanes<4>(kernel, thr_id, pdata, ptarget, max_nonce, hashes_done);
}

// The 8-lane path wherever AVX2 is usable; otherwise the 4-lane family
// that sha256_use_4way installs (some family always runs on x86-64, so
// there is no one-lane path).
int scanhash_sha256d(int thr_id, uint32_t *pdata, const uint32_t *ptarget, uint32_t max_nonce,
                     uint32_t *hashes_done)
{
    if (sha256_use_8way())
        return sha256d_scan_lanes(8, sha256d_ms_8way, thr_id, pdata, ptarget, max_nonce,
                                  hashes_done);
    sha256_use_4way();
    return sha256d_scan_lanes(4, sha256d_ms_4way, thr_id, pdata, ptarget, max_nonce,
                              hashes_done);
}
