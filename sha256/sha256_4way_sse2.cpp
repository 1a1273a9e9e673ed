// 4-lane SSE2 members: the compression core in its two-loop form and the
// sha256d midstate kernel.
#include "sha256/simd_128.h"
#include "sha256/sha256_lanes_body.h"

void sha256_transform_4way_core_sse2(uint32_t *state, uint32_t *sched)
{
    for (int i = 16; i < 64; i += 2) {
        put_row(sched, i, wgen(row(sched, i - 2), row(sched, i - 7), row(sched, i - 15),
                               row(sched, i - 16)));
        put_row(sched, i + 1, wgen(row(sched, i - 1), row(sched, i - 6), row(sched, i - 14),
                                   row(sched, i - 15)));
    }

    vec a = loadu(state + 0), b = loadu(state + 4), c = loadu(state + 8), d = loadu(state + 12);
    vec e = loadu(state + 16), f = loadu(state + 20), g = loadu(state + 24), h = loadu(state + 28);
    vec bc = xor_(b, c);
    for (int i = 0; i < 64; i++) {
        rnd(a, b, bc, d, e, f, g, h, add(row(lane_k, i), row(sched, i)));
        vec new_a = h, new_e = d;
        h = g;
        g = f;
        f = e;
        e = new_e;
        d = c;
        c = b;
        b = a;
        a = new_a;
    }
    storeu(state + 0, add(loadu(state + 0), a));
    storeu(state + 4, add(loadu(state + 4), b));
    storeu(state + 8, add(loadu(state + 8), c));
    storeu(state + 12, add(loadu(state + 12), d));
    storeu(state + 16, add(loadu(state + 16), e));
    storeu(state + 20, add(loadu(state + 20), f));
    storeu(state + 24, add(loadu(state + 24), g));
    storeu(state + 28, add(loadu(state + 28), h));
}

void sha256d_ms_4way_sse2(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                          const uint32_t *prehash)
{
    ms_kernel(hash, data, midstate, prehash);
}
