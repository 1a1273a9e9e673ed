#pragma once
// The multi-lane SHA-256 compression and the sha256d midstate kernel,
// written once over the lane operations of simd_128.h or simd_256.h (the
// including file picks one). Everything here has internal linkage, so each
// instruction-set file gets its own copy.

namespace {

ALWAYS_INLINE vec row(const uint32_t *p, int i) { return load(p + N * i); }
ALWAYS_INLINE void put_row(uint32_t *p, int i, vec v) { store(p + N * i, v); }

ALWAYS_INLINE vec s0(vec x) { return xor_(xor_(rotr<7>(x), rotr<18>(x)), shr<3>(x)); }
ALWAYS_INLINE vec s1(vec x) { return xor_(xor_(rotr<17>(x), rotr<19>(x)), shr<10>(x)); }
ALWAYS_INLINE vec S0(vec x) { return xor_(xor_(rotr<2>(x), rotr<13>(x)), rotr<22>(x)); }
ALWAYS_INLINE vec S1(vec x) { return xor_(xor_(rotr<6>(x), rotr<11>(x)), rotr<25>(x)); }
ALWAYS_INLINE vec ch(vec e, vec f, vec g) { return xor_(and_(e, f), andnot(e, g)); }

// One schedule word from the four words the recurrence names.
ALWAYS_INLINE vec wgen(vec w2, vec w7, vec w15, vec w16)
{
    return add(add(s1(w2), w7), add(s0(w15), w16));
}

// One round. Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and b ^ c is the
// previous round's a ^ b, which `bc` carries from round to round. The sums
// are ordered so that the big sigmas, the longest paths from e and a, come
// last.
ALWAYS_INLINE void rnd(vec a, vec b, vec &bc, vec &d, vec e, vec f, vec g, vec &h, vec kw)
{
    vec t1 = add(add(add(h, kw), ch(e, f, g)), S1(e));
    vec ab = xor_(a, b);
    vec maj = xor_(b, and_(ab, bc));
    bc = ab;
    d = add(d, t1);
    h = add(add(t1, maj), S0(a));
}

// A round that only produces the new e (the second hash's last rounds).
ALWAYS_INLINE void rnd_e(vec &d, vec e, vec f, vec g, vec h, vec kw)
{
    d = add(d, add(add(add(h, kw), ch(e, f, g)), S1(e)));
}

// The working variables live in s[0..7]; round i finds a at s[-i mod 8],
// so the names rotate instead of the values moving.
#define LANES_RND(i, kw)                                                              \
    rnd(s[(64 - (i)) & 7], s[(65 - (i)) & 7], bc, s[(67 - (i)) & 7], s[(68 - (i)) & 7], \
        s[(69 - (i)) & 7], s[(70 - (i)) & 7], s[(71 - (i)) & 7], kw);
#define LANES_RND_E(i, kw)                                                            \
    rnd_e(s[(67 - (i)) & 7], s[(68 - (i)) & 7], s[(69 - (i)) & 7], s[(70 - (i)) & 7], \
          s[(71 - (i)) & 7], kw);
#define LANES_R(i) LANES_RND(i, add(row(lane_k, i), W(i)))
#define LANES_R8(i)                                                                        \
    LANES_R(i) LANES_R((i) + 1) LANES_R((i) + 2) LANES_R((i) + 3) LANES_R((i) + 4) \
        LANES_R((i) + 5) LANES_R((i) + 6) LANES_R((i) + 7)

// Fully unrolled compression core: extend schedule rows 16..63 in place,
// 64 rounds from the state, feed-forward.
ALWAYS_INLINE void transform_core_unrolled(uint32_t *state, uint32_t *sched)
{
#pragma GCC unroll 24
    for (int i = 16; i < 64; i += 2) {
        put_row(sched, i, wgen(row(sched, i - 2), row(sched, i - 7), row(sched, i - 15),
                               row(sched, i - 16)));
        put_row(sched, i + 1, wgen(row(sched, i - 1), row(sched, i - 6), row(sched, i - 14),
                                   row(sched, i - 15)));
    }

    vec s[8];
    for (int j = 0; j < 8; j++)
        s[j] = loadu(state + N * j);
    vec bc = xor_(s[1], s[2]);
#define W(i) row(sched, i)
    LANES_R8(0) LANES_R8(8) LANES_R8(16) LANES_R8(24)
    LANES_R8(32) LANES_R8(40) LANES_R8(48) LANES_R8(56)
#undef W
    for (int j = 0; j < 8; j++)
        storeu(state + N * j, add(loadu(state + N * j), s[j]));
}

// First hash of the midstate kernel: the header's second block from the
// round-3 state. Rows 18-20, 22-24, 30 and 31 are read and never written;
// the completed words live in `w`. Returns the first hash's state in D.
ALWAYS_INLINE void ms_first_hash(vec *D, uint32_t *data, const uint32_t *midstate,
                          const uint32_t *prehash)
{
    vec w[64];
    for (int t = 3; t < 18; t++)
        w[t] = row(data, t);
    w[18] = add(row(data, 18), s0(w[3]));
    w[19] = add(row(data, 19), w[3]);
    w[20] = add(row(data, 20), s1(w[18]));
    w[21] = s1(w[19]);
    w[22] = add(row(data, 22), s1(w[20]));
    w[23] = add(row(data, 23), s1(w[21]));
    w[24] = add(row(data, 24), s1(w[22]));
    for (int t = 25; t < 30; t++)
        w[t] = add(s1(w[t - 2]), w[t - 7]);
    w[30] = add(add(row(data, 30), s1(w[28])), w[23]);
    w[31] = add(add(row(data, 31), s1(w[29])), w[24]);
#pragma GCC unroll 16
    for (int t = 32; t < 64; t += 2) {
        w[t] = wgen(w[t - 2], w[t - 7], w[t - 15], w[t - 16]);
        w[t + 1] = wgen(w[t - 1], w[t - 6], w[t - 14], w[t - 15]);
    }
    put_row(data, 21, w[21]);
    for (int t = 25; t < 30; t++)
        put_row(data, t, w[t]);
    for (int t = 32; t < 64; t++)
        put_row(data, t, w[t]);

    // Rows d, e, f, g, h, a, b, c are exactly the slots round 3 expects.
    vec s[8];
    for (int j = 0; j < 8; j++)
        s[j] = row(prehash, j);
    vec bc = xor_(s[6], s[7]);
#define W(i) w[i]
    LANES_R(3) LANES_R(4) LANES_R(5) LANES_R(6) LANES_R(7)
    LANES_R8(8) LANES_R8(16) LANES_R8(24) LANES_R8(32)
    LANES_R8(40) LANES_R8(48) LANES_R8(56)
#undef W
    for (int j = 0; j < 8; j++)
        D[j] = add(s[j], row(midstate, j));
}

// Second hash: SHA-256 of the 32-byte digest D, as far as state word 7
// needs it. Returns that word (before any byte swap).
ALWAYS_INLINE vec ms_second_hash(const vec *D)
{
    const vec m15 = set1(0x00000100);
    vec w[61];
    w[16] = add(s0(D[1]), D[0]);
    w[17] = add(add(s0(D[2]), D[1]), row(lane_pre17, 0));
    w[18] = add(add(s1(w[16]), s0(D[3])), D[2]);
    w[19] = add(add(s1(w[17]), s0(D[4])), D[3]);
    w[20] = add(add(s1(w[18]), s0(D[5])), D[4]);
    w[21] = add(add(s1(w[19]), s0(D[6])), D[5]);
    w[22] = add(add(s1(w[20]), m15), add(s0(D[7]), D[6]));
    w[23] = add(add(s1(w[21]), w[16]), add(row(lane_pre23, 0), D[7]));
    w[24] = add(add(s1(w[22]), w[17]), row(lane_pre24, 0));
    for (int t = 25; t < 30; t++)
        w[t] = add(s1(w[t - 2]), w[t - 7]);
    w[30] = add(add(s1(w[28]), w[23]), row(lane_pre30, 0));
    w[31] = add(add(s1(w[29]), w[24]), add(s0(w[16]), m15));
#pragma GCC unroll 16
    for (int t = 32; t < 60; t += 2) {
        w[t] = wgen(w[t - 2], w[t - 7], w[t - 15], w[t - 16]);
        w[t + 1] = wgen(w[t - 1], w[t - 6], w[t - 14], w[t - 15]);
    }
    w[60] = wgen(w[58], w[53], w[45], w[44]);

    vec s[8];
    for (int j = 0; j < 8; j++)
        s[j] = row(lane_h, j);
    vec bc = xor_(s[1], s[2]);
    for (int t = 0; t < 8; t++)
        w[t] = D[t];
    w[8] = set1(0x80000000);
    for (int t = 9; t < 15; t++)
        w[t] = set1(0);
    w[15] = m15;
#define W(i) w[i]
    LANES_R8(0) LANES_R8(8) LANES_R8(16) LANES_R8(24)
    LANES_R8(32) LANES_R8(40) LANES_R8(48)
    LANES_R(56)
    LANES_RND_E(57, add(row(lane_k, 57), w[57]))
    LANES_RND_E(58, add(row(lane_k, 58), w[58]))
    LANES_RND_E(59, add(row(lane_k, 59), w[59]))
    LANES_RND_E(60, add(row(lane_k, 60), w[60]))
#undef W
    return add(s[(67 - 60) & 7], row(lane_h, 7));
}

ALWAYS_INLINE void ms_kernel(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                      const uint32_t *prehash)
{
    vec D[8];
    ms_first_hash(D, data, midstate, prehash);
    put_row(hash, 7, ms_second_hash(D));
}

#undef LANES_RND
#undef LANES_RND_E
#undef LANES_R
#undef LANES_R8

}  // namespace
