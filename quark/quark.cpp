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

// The three operations of one function, over its own context type.
template <typename Context>
struct chain_function {
    void (*init)(Context *);
    void (*update)(Context *, const void *, size_t);
    void (*close)(Context *, void *);
};

constexpr chain_function<sph_blake512_context> blake = {sph_blake512_init, sph_blake512, sph_blake512_close};
constexpr chain_function<sph_bmw512_context> bmw = {sph_bmw512_init, sph_bmw512, sph_bmw512_close};
constexpr chain_function<sph_groestl512_context> groestl = {sph_groestl512_init, sph_groestl512,
                                                            sph_groestl512_close};
constexpr chain_function<sph_jh512_context> jh = {sph_jh512_init, sph_jh512, sph_jh512_close};
constexpr chain_function<sph_keccak512_context> keccak = {sph_keccak512_init, sph_keccak512,
                                                          sph_keccak512_close};
constexpr chain_function<sph_skein512_context> skein = {sph_skein512_init, sph_skein512, sph_skein512_close};

// One step: the function's context afresh, one update of len bytes, the
// 64-byte digest into out.
template <typename Context>
inline void step(const chain_function<Context> &fn, Context *cc, const void *in, size_t len, void *out)
{
    fn.init(cc);
    fn.update(cc, in, len);
    fn.close(cc, out);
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
    step(blake, &c.blake, input, 80, a);
    step(bmw, &c.bmw, a, 64, b);
    if (branch_bit(b))
        step(groestl, &c.groestl, b, 64, a);
    else
        step(skein, &c.skein, b, 64, a);
    step(groestl, &c.groestl, a, 64, b);
    step(jh, &c.jh, b, 64, a);
    if (branch_bit(a))
        step(blake, &c.blake, a, 64, b);
    else
        step(bmw, &c.bmw, a, 64, b);
    step(keccak, &c.keccak, b, 64, a);
    step(skein, &c.skein, a, 64, b);
    if (branch_bit(b))
        step(keccak, &c.keccak, b, 64, a);
    else
        step(jh, &c.jh, b, 64, a);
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
    // A hash goes to the full test when its most significant word is at most
    // 0xff or at most the target's: one comparison with the larger of the two.
    const uint32_t word7_max = ptarget[7] > 0xff ? ptarget[7] : 0xff;

    for (;;) {
        n++;
        pdata[19] = n;
        be32enc(header + 76, n);
        unsigned char digest[32];
        Hash9(digest, header);
        if (le32dec(digest + 28) <= word7_max) {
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
