#pragma once
// The multi-lane SHA-256 compression and the sha256d midstate kernel,
// written once over the lane operations of simd_128.h or simd_256.h (the
// including file picks one). Everything here has internal linkage, so each
// instruction-set file gets its own copy.

#include "sha256/sha256.h"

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

// An empty asm that the compiler must treat as computing v. Both g++ and
// clang re-associate chains of vector additions; pinning a partial sum
// keeps the order written.
ALWAYS_INLINE vec pin(vec v)
{
    __asm__("" : "+x"(v));
    return v;
}

// One round. Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and b ^ c is the
// previous round's a ^ b, which `bc` carries from round to round. The
// round's critical paths run from e through S1(e) and from a through S0(a),
// so each new value adds its big sigma last: new e = (d + h + kw + ch) +
// S1(e), new a = (T1 + maj) + S0(a). That costs one addition more than
// d + T1, and takes one off the chain from e to e.
ALWAYS_INLINE void rnd(vec a, vec b, vec &bc, vec &d, vec e, vec f, vec g, vec &h, vec kw)
{
    const vec hkc = pin(add(add(h, kw), ch(e, f, g)));
    const vec s1e = S1(e);
    const vec t1 = add(hkc, s1e);
    const vec ab = xor_(a, b);
    const vec maj = xor_(b, and_(ab, bc));
    bc = ab;
    d = add(pin(add(d, hkc)), s1e);
    h = add(pin(add(t1, maj)), S0(a));
}

// A round that only produces the new e (the second hash's last rounds).
ALWAYS_INLINE void rnd_e(vec &d, vec e, vec f, vec g, vec h, vec kw)
{
    d = add(pin(add(d, add(add(h, kw), ch(e, f, g)))), S1(e));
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

// Data rows that hold partial schedule words on entry. The first hash
// completes them in place, and the kernel puts the entry values back.
constexpr int ms_kept_rows[8] = {18, 19, 20, 22, 23, 24, 30, 31};

// Schedule words 18+2k and 19+2k (k = 0 to 6) of the first hash, from the
// partial words in the data rows and the nonce in row 3.
ALWAYS_INLINE void ms_first_words(uint32_t *data, int k)
{
#define D(t) row(data, t)
    switch (k) {
    case 0:
        put_row(data, 18, add(D(18), s0(D(3))));
        put_row(data, 19, add(D(19), D(3)));
        break;
    case 1:
        put_row(data, 20, add(D(20), s1(D(18))));
        put_row(data, 21, s1(D(19)));
        break;
    case 2:
        put_row(data, 22, add(D(22), s1(D(20))));
        put_row(data, 23, add(D(23), s1(D(21))));
        break;
    case 3:
        put_row(data, 24, add(D(24), s1(D(22))));
        put_row(data, 25, add(s1(D(23)), D(18)));
        break;
    case 4:
    case 5:
        for (int t = 18 + 2 * k; t < 20 + 2 * k; t++)
            put_row(data, t, add(s1(D(t - 2)), D(t - 7)));
        break;
    default:
        put_row(data, 30, add(add(D(30), s1(D(28))), D(23)));
        put_row(data, 31, add(add(D(31), s1(D(29))), D(24)));
    }
#undef D
}

// The second hash's message rows M0-M15: the digest D, then the padding of
// a 32-byte message.
ALWAYS_INLINE void ms_second_message(uint32_t *m, const vec *D)
{
    for (int t = 0; t < 8; t++)
        put_row(m, t, D[t]);
    put_row(m, 8, set1(0x80000000));
    for (int t = 9; t < 15; t++)
        put_row(m, t, set1(0));
    put_row(m, 15, set1(0x00000100));
}

// Schedule words 16+2k and 17+2k (k = 0 to 7) of the second hash, with the
// zero message words left out and the constant terms taken whole.
ALWAYS_INLINE void ms_second_words(uint32_t *m, int k)
{
    const vec m15 = set1(0x00000100);
#define M(t) row(m, t)
    switch (k) {
    case 0:
        put_row(m, 16, add(s0(M(1)), M(0)));
        put_row(m, 17, add(add(s0(M(2)), M(1)), row(lane_pre17, 0)));
        break;
    case 1:
    case 2:
        for (int t = 16 + 2 * k; t < 18 + 2 * k; t++)
            put_row(m, t, add(add(s1(M(t - 2)), s0(M(t - 15))), M(t - 16)));
        break;
    case 3:
        put_row(m, 22, add(add(s1(M(20)), m15), add(s0(M(7)), M(6))));
        put_row(m, 23, add(add(s1(M(21)), M(16)), add(row(lane_pre23, 0), M(7))));
        break;
    case 4:
        put_row(m, 24, add(add(s1(M(22)), M(17)), row(lane_pre24, 0)));
        put_row(m, 25, add(s1(M(23)), M(18)));
        break;
    case 5:
    case 6:
        for (int t = 16 + 2 * k; t < 18 + 2 * k; t++)
            put_row(m, t, add(s1(M(t - 2)), M(t - 7)));
        break;
    default:
        put_row(m, 30, add(add(s1(M(28)), M(23)), row(lane_pre30, 0)));
        put_row(m, 31, add(add(s1(M(29)), M(24)), add(s0(M(16)), m15)));
    }
#undef M
}

// Schedule words t and t + 1 from the general recurrence, as two chains.
ALWAYS_INLINE void ms_extend2(uint32_t *w, int t)
{
    put_row(w, t, wgen(row(w, t - 2), row(w, t - 7), row(w, t - 15), row(w, t - 16)));
    put_row(w, t + 1, wgen(row(w, t - 1), row(w, t - 6), row(w, t - 14), row(w, t - 15)));
}

// The midstate kernel. Pass 0 is the first hash: rounds 3-63 over the data
// rows from the round-3 state, then the feed-forward into D. Pass 1 is the
// second hash over its own rows m: rounds 0-56 from H(0), then only the e
// chain of rounds 57-60. Both passes run one copy of rounds 3-56 and of the
// schedule words they compute alongside, so the kernel is about the size of
// one unrolled compression.
//
// Each schedule word is computed a dozen rounds or more before a round reads
// it, placed between the rounds rather than before them: the rounds form one
// long dependency chain, and the independent schedule work fills the
// execution slots the chain leaves idle.
ALWAYS_INLINE void ms_kernel(uint32_t *hash, uint32_t *data, const uint32_t *midstate,
                             const uint32_t *prehash)
{
    alignas(128) uint32_t saved[8 * N];
    alignas(128) uint32_t m[61 * N];
    for (int j = 0; j < 8; j++)
        put_row(saved, j, row(data, ms_kept_rows[j]));

    uint32_t *w = data;
    // Rows d, e, f, g, h, a, b, c are exactly the slots round 3 expects.
    vec s[8];
    for (int j = 0; j < 8; j++)
        s[j] = row(prehash, j);
    vec bc = xor_(s[6], s[7]);
#define W(i) row(w, i)
#define R_EARLY(i, k)              \
    LANES_R(i)                     \
    if (pass == 1)                 \
        ms_second_words(w, k);     \
    else if ((k) < 7)              \
        ms_first_words(w, k);
#define R_EXTEND(i) LANES_R(i) ms_extend2(w, (i) + 16); LANES_R((i) + 1)
#pragma GCC unroll 1
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            for (int j = 0; j < 8; j++)
                s[j] = set1(sha256_h[j]);
            bc = xor_(s[1], s[2]);
            LANES_R(0) LANES_R(1) LANES_R(2)
        }
        R_EARLY(3, 0) R_EARLY(4, 1) R_EARLY(5, 2) R_EARLY(6, 3)
        R_EARLY(7, 4) R_EARLY(8, 5) R_EARLY(9, 6) R_EARLY(10, 7)
        LANES_R(11) LANES_R(12) LANES_R(13) LANES_R(14) LANES_R(15)
        R_EXTEND(16) R_EXTEND(18) R_EXTEND(20) R_EXTEND(22) R_EXTEND(24) R_EXTEND(26)
        R_EXTEND(28) R_EXTEND(30) R_EXTEND(32) R_EXTEND(34) R_EXTEND(36) R_EXTEND(38)
        R_EXTEND(40) R_EXTEND(42)
        LANES_R(44)
        put_row(w, 60, wgen(row(w, 58), row(w, 53), row(w, 45), row(w, 44)));
        LANES_R(45) LANES_R(46) LANES_R(47)
        LANES_R8(48)
        LANES_R(56)
        if (pass == 0) {
            for (int t = 61; t < 64; t++)
                put_row(w, t, wgen(row(w, t - 2), row(w, t - 7), row(w, t - 15), row(w, t - 16)));
            LANES_R(57) LANES_R(58) LANES_R(59) LANES_R(60) LANES_R(61) LANES_R(62) LANES_R(63)
            vec D[8];
            for (int j = 0; j < 8; j++)
                D[j] = add(s[j], row(midstate, j));
            for (int j = 0; j < 8; j++)
                put_row(data, ms_kept_rows[j], row(saved, j));
            ms_second_message(m, D);
            w = m;
        }
    }
#undef R_EARLY
#undef R_EXTEND
    LANES_RND_E(57, add(row(lane_k, 57), W(57)))
    LANES_RND_E(58, add(row(lane_k, 58), W(58)))
    LANES_RND_E(59, add(row(lane_k, 59), W(59)))
    LANES_RND_E(60, add(row(lane_k, 60), W(60)))
#undef W
    // That e is h after round 63, so adding word 7 of H(0) gives word 7 of
    // the second hash's final state.
    put_row(hash, 7, add(s[(67 - 60) & 7], set1(sha256_h[7])));
}

#undef LANES_RND
#undef LANES_RND_E
#undef LANES_R
#undef LANES_R8

}  // namespace
