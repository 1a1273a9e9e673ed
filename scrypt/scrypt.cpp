// The scrypt(1024, 1, 1) nonce scan. A batch hashes 4, 12 or 24 nonces: the
// SHA-256 stages in 4-lane groups (8-lane with AVX2), the ROMix stage in four
// kernel calls of 1, 3 or 6 lanes, one after another on the same table V.

#include "scrypt/scrypt.h"

#include <stdlib.h>
#include <string.h>

#include "pool/state.h"
#include "pool/target.h"
#include "scrypt/pbkdf2.h"
#include "scrypt/romix.h"
#include "scrypt/scan_lanes.h"
#include "sha256/sha256.h"

namespace {

// 24 lanes' ROMix tables and the slack to align them to 64 bytes.
constexpr size_t SCRYPT_BUFFER_BYTES = 24 * 1024 * 128 + 63;
constexpr int MAX_LANES = 24;

// One batch's working storage; the buffers of group g hold its lanes'
// interleaved header rows, then scrypt block rows, then hash rows.
struct batch_area {
    alignas(128) uint32_t blocks[MAX_LANES * 32];
    alignas(128) uint32_t group[3][8 * 32];
    alignas(32) uint32_t inner[3][8 * 8];
    alignas(32) uint32_t outer[3][8 * 8];
};

struct batch_shape {
    int lanes;        // nonces per batch
    int groups;       // SHA-256 groups
    int width;        // lanes per group: 4 or 8
    int romix_lanes;  // lanes per kernel call
    romix_kernel romix;
};

batch_shape shape_for(int best)
{
    switch (best) {
    case 6: return {24, 3, 8, 6, scrypt_core_6way};
    case 3: return {12, 3, 4, 3, scrypt_core_3way};
    default: return {4, 1, 4, 1, scrypt_core};
    }
}

void hash_batch(const batch_shape &s, const uint32_t (*headers)[20], const uint32_t *midstate, uint32_t *V,
                batch_area &a, uint32_t (*hashes)[8])
{
    const int w = s.width;
    for (int g = 0; g < s.groups; ++g)
        for (int row = 0; row < 20; ++row)
            for (int k = 0; k < w; ++k)
                a.group[g][w * row + k] = headers[g * w + k][row];

    for (int g = 0; g < s.groups; ++g) {
        for (int row = 0; row < 8; ++row)
            for (int k = 0; k < w; ++k)
                a.inner[g][w * row + k] = midstate[row];
        if (w == 8)
            hmac_sha256_setkey_80_8way(a.group[g], a.inner[g], a.inner[g], a.outer[g]);
        else
            hmac_sha256_setkey_80_4way(a.group[g], a.inner[g], a.inner[g], a.outer[g]);
    }
    for (int g = 0; g < s.groups; ++g) {
        if (w == 8)
            pbkdf2_sha256_80_to_128_8way(a.inner[g], a.outer[g], a.group[g], a.group[g]);
        else
            pbkdf2_sha256_80_to_128_4way(a.inner[g], a.outer[g], a.group[g], a.group[g]);
    }

    for (int i = 0; i < s.lanes; ++i)
        for (int m = 0; m < 32; ++m)
            a.blocks[32 * i + m] = a.group[i / w][w * m + i % w];
    for (int call = 0; call < 4; ++call)
        s.romix(a.blocks + 32 * s.romix_lanes * call, V);
    for (int i = 0; i < s.lanes; ++i)
        for (int m = 0; m < 32; ++m)
            a.group[i / w][w * m + i % w] = a.blocks[32 * i + m];

    for (int g = 0; g < s.groups; ++g) {
        if (w == 8)
            pbkdf2_sha256_128_to_32_8way(a.inner[g], a.outer[g], a.group[g], a.group[g]);
        else
            pbkdf2_sha256_128_to_32_4way(a.inner[g], a.outer[g], a.group[g], a.group[g]);
    }
    for (int i = 0; i < s.lanes; ++i)
        for (int j = 0; j < 8; ++j)
            hashes[i][j] = a.group[i / w][w * j + i % w];
}

}  // namespace

void scrypt_hash_batch(int best, const uint32_t (*headers)[20], const uint32_t *midstate, uint32_t *V,
                       uint32_t (*hashes)[8])
{
    sha256_use_4way();
    batch_area area;
    hash_batch(shape_for(best), headers, midstate, V, area, hashes);
}

unsigned char *scrypt_buffer_alloc() { return static_cast<unsigned char *>(malloc(SCRYPT_BUFFER_BYTES)); }

int scanhash_scrypt(int thr_id, uint32_t *pdata, unsigned char *scratchbuf, const uint32_t *ptarget,
                    uint32_t max_nonce, uint32_t *hashes_done)
{
    return scanhash_scrypt_lanes(scrypt_best_throughput(), thr_id, pdata, scratchbuf, ptarget, max_nonce,
                                 hashes_done);
}

int scanhash_scrypt_lanes(int best, int thr_id, uint32_t *pdata, unsigned char *scratchbuf,
                          const uint32_t *ptarget, uint32_t max_nonce, uint32_t *hashes_done)
{
    const uint32_t first_nonce = pdata[19];
    const uint32_t target7 = ptarget[7];
    uint32_t n = first_nonce - 1;

    // Installs the 4-lane SHA-256 kernel; it exists on every x86-64
    // processor, so there is no one-lane fallback path.
    sha256_use_4way();
    const batch_shape shape = shape_for(best);

    uint32_t headers[MAX_LANES][20];
    uint32_t hashes[MAX_LANES][8];
    for (int i = 0; i < shape.lanes; ++i)
        memcpy(headers[i], pdata, sizeof headers[i]);
    uint32_t midstate[8];
    sha256_init(midstate);
    sha256_transform(midstate, headers[0], 0);
    uint32_t *V = reinterpret_cast<uint32_t *>((reinterpret_cast<uintptr_t>(scratchbuf) + 63) & ~uintptr_t(63));
    batch_area area;

    for (;;) {
        for (int i = 0; i < shape.lanes; ++i)
            headers[i][19] = ++n;
        hash_batch(shape, headers, midstate, V, area, hashes);
        for (int i = 0; i < shape.lanes; ++i) {
            if (hashes[i][7] <= target7 && fulltest(hashes[i], ptarget)) {
                *hashes_done = n - first_nonce + 1;
                pdata[19] = headers[i][19];
                return 1;
            }
        }
        if (n >= max_nonce || work_restart[thr_id].restart.load(std::memory_order_relaxed))
            break;
    }
    *hashes_done = n - first_nonce + 1;
    pdata[19] = n;
    return 0;
}
