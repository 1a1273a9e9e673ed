#include "quark/quark.h"

#include <string.h>

#include "pool/log.h"
#include "pool/byte_order.h"
#include "pool/state.h"
#include "pool/target.h"
#include "sph/blake512.h"
#include "sph/bmw512.h"
#include "sph/groestl512.h"
#include "sph/jh512.h"
#include "sph/keccak512.h"
#include "sph/skein512.h"

namespace {

// One context of each function, initialised afresh by every step that uses
// it.
struct chain_contexts {
    sph_blake512_context blake;
    sph_bmw512_context bmw;
    sph_groestl512_context groestl;
    sph_jh512_context jh;
    sph_keccak512_context keccak;
    sph_skein512_context skein;
};

inline void blake(chain_contexts *c, const void *in, size_t len, void *out)
{
    sph_blake512_init(&c->blake);
    sph_blake512(&c->blake, in, len);
    sph_blake512_close(&c->blake, out);
}

inline void bmw(chain_contexts *c, const void *in, void *out)
{
    sph_bmw512_init(&c->bmw);
    sph_bmw512(&c->bmw, in, 64);
    sph_bmw512_close(&c->bmw, out);
}

inline void groestl(chain_contexts *c, const void *in, void *out)
{
    sph_groestl512_init(&c->groestl);
    sph_groestl512(&c->groestl, in, 64);
    sph_groestl512_close(&c->groestl, out);
}

inline void jh(chain_contexts *c, const void *in, void *out)
{
    sph_jh512_init(&c->jh);
    sph_jh512(&c->jh, in, 64);
    sph_jh512_close(&c->jh, out);
}

inline void keccak(chain_contexts *c, const void *in, void *out)
{
    sph_keccak512_init(&c->keccak);
    sph_keccak512(&c->keccak, in, 64);
    sph_keccak512_close(&c->keccak, out);
}

inline void skein(chain_contexts *c, const void *in, void *out)
{
    sph_skein512_init(&c->skein);
    sph_skein512(&c->skein, in, 64);
    sph_skein512_close(&c->skein, out);
}

// The three branch steps take their function from bit 0x08 of the first
// byte of the digest before them.
inline bool branch_bit(const unsigned char *digest)
{
    return (digest[0] & 0x08) != 0;
}

}  // namespace

void Hash9(void *output, const void *input)
{
    chain_contexts c;
    unsigned char a[64], b[64];
    blake(&c, input, 80, a);
    bmw(&c, a, b);
    if (branch_bit(b))
        groestl(&c, b, a);
    else
        skein(&c, b, a);
    groestl(&c, a, b);
    jh(&c, b, a);
    if (branch_bit(a))
        blake(&c, a, 64, b);
    else
        bmw(&c, a, b);
    keccak(&c, b, a);
    skein(&c, a, b);
    if (branch_bit(b))
        keccak(&c, b, a);
    else
        jh(&c, b, a);
    memcpy(output, a, 32);
}

int scanhash_quark(int thr_id, uint32_t *pdata, const uint32_t *ptarget, uint32_t max_nonce,
                   uint32_t *hashes_done)
{
    const uint32_t first_nonce = pdata[19];
    uint32_t n = first_nonce - 1;
    unsigned char header[128];
    for (int i = 0; i < 32; i++)
        be32enc(header + 4 * i, pdata[i]);
    if (opt_debug)
        applog(LOG_DEBUG, "Thr: %02d, firstN: %08x, maxN: %08x, ToDo: %d", thr_id, first_nonce, max_nonce,
               (int32_t)(max_nonce - first_nonce));

    for (;;) {
        n++;
        pdata[19] = n;
        be32enc(header + 76, n);
        unsigned char digest[32];
        Hash9(digest, header);
        // Only a hash whose most significant word is at most 0xff goes to
        // the full test, whatever the target.
        if (le32dec(digest + 28) <= 0xff) {
            uint32_t hash[8];
            for (int i = 0; i < 8; i++)
                hash[i] = le32dec(digest + 4 * i);
            if (fulltest(hash, ptarget)) {
                *hashes_done = n - first_nonce + 1;
                return 1;
            }
        }
        if (n >= max_nonce || work_restart[thr_id].restart.load())
            break;
    }
    *hashes_done = n - first_nonce + 1;
    pdata[19] = n;
    return 0;
}
