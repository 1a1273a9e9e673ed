#!/usr/bin/env python3
"""The quark chain and its six 512-bit hash functions, in pure Python 3.

This is korvald's second, independent implementation of quark: the test
servers in tools/ hash every quark share a client submits with hash9() and
compare the result with the share target, so a fault in the client's own
hash code shows up as a rejected share instead of going unnoticed.

    blake512, bmw512, groestl512, jh512, keccak512, skein512:
        bytes of any length -> 64-byte digest
    hash9: 80-byte block header -> 32-byte quark hash
    hash9_steps: every step of the chain with its function's name, to find
        the first step where two implementations part

The versions are the final SHA-3 competition ones: BLAKE-512 with 16
rounds, BMW-512 as tweaked for round 2 (with the final compression),
tweaked Groestl-512, JH-512 with 42 rounds, Keccak-512 as submitted
(rate 72 bytes, padding byte 0x01; not FIPS 202 SHA3-512) and
Skein-512-512 version 1.3.

Standard library only. Constants are derived here where that is short;
hash9 takes a few milliseconds, enough for a test server. Run as a script,
it reads hex headers from standard input, one a line, and prints their
quark hashes.
"""

import math
import struct
import sys

M64 = (1 << 64) - 1
M128 = (1 << 128) - 1


def _rotl(x, n):
    return ((x << n) | (x >> (64 - n))) & M64


# BLAKE-512

def _pi_fraction_words(count):
    """The first `count` 64-bit words of pi's fractional part, by Machin's
    formula pi = 16 atan(1/5) - 4 atan(1/239) in fixed point."""
    bits = 64 * count + 64
    one = 1 << bits

    def arctan_inv(x):
        total = term = one // x
        k = 1
        while term:
            term //= x * x
            total += (term // (2 * k + 1)) * (-1 if k & 1 else 1)
            k += 1
        return total

    pi = 16 * arctan_inv(5) - 4 * arctan_inv(239)
    frac = (pi - (3 << bits)) >> 64
    return [(frac >> (64 * (count - 1 - i))) & M64 for i in range(count)]


_BLAKE_C = _pi_fraction_words(16)
# The ten message permutations of BLAKE's definition; round r uses r mod 10.
_SIGMA = (
    (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
    (14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3),
    (11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4),
    (7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8),
    (9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13),
    (2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9),
    (12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11),
    (13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10),
    (6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5),
    (10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0),
)
# SHA-512's initial value, which BLAKE-512 reuses.
_BLAKE_IV = (0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
             0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179)
_BLAKE_QUARTERS = ((0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15),
                   (0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14))
# Per round, each G's state indices, message word indices and the constants
# paired with them.
_BLAKE_SCHEDULE = tuple(
    tuple((a, b, c, d, s[2 * g], s[2 * g + 1], _BLAKE_C[s[2 * g + 1]], _BLAKE_C[s[2 * g]])
          for g, (a, b, c, d) in enumerate(_BLAKE_QUARTERS))
    for s in (_SIGMA[r % 10] for r in range(16)))


def _blake_compress(h, block, bits):
    m = struct.unpack(">16Q", block)
    t0, t1 = bits & M64, bits >> 64
    c = _BLAKE_C
    v = list(h) + [c[0], c[1], c[2], c[3], t0 ^ c[4], t0 ^ c[5], t1 ^ c[6], t1 ^ c[7]]
    for rnd in _BLAKE_SCHEDULE:
        for a, b, cc, d, x, y, cy, cx in rnd:
            va = (v[a] + v[b] + (m[x] ^ cy)) & M64
            vd = v[d] ^ va
            vd = (vd >> 32) | ((vd << 32) & M64)
            vc = (v[cc] + vd) & M64
            vb = v[b] ^ vc
            vb = (vb >> 25) | ((vb << 39) & M64)
            va = (va + vb + (m[y] ^ cx)) & M64
            vd ^= va
            vd = (vd >> 16) | ((vd << 48) & M64)
            vc = (vc + vd) & M64
            vb ^= vc
            v[a], v[b], v[cc], v[d] = va, (vb >> 11) | ((vb << 53) & M64), vc, vd
    return [h[i] ^ v[i] ^ v[i + 8] for i in range(8)]


def blake512(data):
    data = bytes(data)
    n = len(data)
    pad = bytearray((111 - n) % 128 + 1)
    pad[0] |= 0x80
    pad[-1] |= 0x01
    msg = data + pad + (8 * n).to_bytes(16, "big")
    h = _BLAKE_IV
    for start in range(0, len(msg), 128):
        # The counter holds the message bits up to the end of this block; a
        # block of padding alone counts zero.
        bits = 8 * min(n, start + 128) if start < n else 0
        h = _blake_compress(h, msg[start:start + 128], bits)
    return struct.pack(">8Q", *h)


# BMW-512

# The initial value is the bytes 0x80..0xff; the final compression's key
# is 0xaaaaaaaaaaaaaaa0 + i.
_BMW_IV = tuple(0x8081828384858687 + i * 0x0808080808080808 for i in range(16))
_BMW_FINAL = tuple(0xaaaaaaaaaaaaaaa0 + i for i in range(16))
# W[j] of the first compression step as sums of +/- (M ^ H)[i], from BMW's
# definition.
_BMW_W = (
    ((5, 1), (7, -1), (10, 1), (13, 1), (14, 1)),
    ((6, 1), (8, -1), (11, 1), (14, 1), (15, -1)),
    ((0, 1), (7, 1), (9, 1), (12, -1), (15, 1)),
    ((0, 1), (1, -1), (8, 1), (10, -1), (13, 1)),
    ((1, 1), (2, 1), (9, 1), (11, -1), (14, -1)),
    ((3, 1), (2, -1), (10, 1), (12, -1), (15, 1)),
    ((4, 1), (0, -1), (3, -1), (11, -1), (13, 1)),
    ((1, 1), (4, -1), (5, -1), (12, -1), (14, -1)),
    ((2, 1), (5, -1), (6, -1), (13, 1), (15, -1)),
    ((0, 1), (3, -1), (6, 1), (7, -1), (14, 1)),
    ((8, 1), (1, -1), (4, -1), (7, -1), (15, 1)),
    ((8, 1), (0, -1), (2, -1), (5, -1), (9, 1)),
    ((1, 1), (3, 1), (6, -1), (9, -1), (10, 1)),
    ((2, 1), (4, 1), (7, 1), (10, 1), (11, 1)),
    ((3, 1), (5, -1), (8, 1), (11, -1), (12, -1)),
    ((12, 1), (4, -1), (6, -1), (9, -1), (13, 1)),
)


def _bmw_s0(x):
    return (x >> 1) ^ ((x << 3) & M64) ^ _rotl(x, 4) ^ _rotl(x, 37)


def _bmw_s1(x):
    return (x >> 1) ^ ((x << 2) & M64) ^ _rotl(x, 13) ^ _rotl(x, 43)


def _bmw_s2(x):
    return (x >> 2) ^ ((x << 1) & M64) ^ _rotl(x, 19) ^ _rotl(x, 53)


def _bmw_s3(x):
    return (x >> 2) ^ ((x << 2) & M64) ^ _rotl(x, 28) ^ _rotl(x, 59)


def _bmw_s4(x):
    return (x >> 1) ^ x


def _bmw_s5(x):
    return (x >> 2) ^ x


_BMW_S = (_bmw_s0, _bmw_s1, _bmw_s2, _bmw_s3, _bmw_s4)
_BMW_EXPAND1 = (_bmw_s1, _bmw_s2, _bmw_s3, _bmw_s0) * 4
_BMW_EXPAND2_ROT = (5, 11, 27, 32, 37, 43, 53)


def _bmw_compress(h, m):
    x = [a ^ b for a, b in zip(m, h)]
    q = [(_BMW_S[j % 5](sum(x[i] * sign for i, sign in terms) & M64) + h[(j + 1) % 16]) & M64
         for j, terms in enumerate(_BMW_W)]
    mr = [_rotl(w, i + 1) for i, w in enumerate(m)]
    for j in range(16, 32):
        k = j - 16
        add = ((mr[k] + mr[(k + 3) % 16] - mr[(k + 10) % 16] + j * 0x0555555555555555) & M64) ^ h[(k + 7) % 16]
        if j < 18:
            total = sum(f(q[k + i]) for i, f in enumerate(_BMW_EXPAND1))
        else:
            total = sum(q[k + i] if i % 2 == 0 else _rotl(q[k + i], _BMW_EXPAND2_ROT[i // 2])
                        for i in range(14))
            total += _bmw_s4(q[j - 2]) + _bmw_s5(q[j - 1])
        q.append((total + add) & M64)
    xl = q[16] ^ q[17] ^ q[18] ^ q[19] ^ q[20] ^ q[21] ^ q[22] ^ q[23]
    xh = xl ^ q[24] ^ q[25] ^ q[26] ^ q[27] ^ q[28] ^ q[29] ^ q[30] ^ q[31]
    out = [
        ((xh << 5) & M64) ^ (q[16] >> 5) ^ m[0],
        (xh >> 7) ^ ((q[17] << 8) & M64) ^ m[1],
        (xh >> 5) ^ ((q[18] << 5) & M64) ^ m[2],
        (xh >> 1) ^ ((q[19] << 5) & M64) ^ m[3],
        (xh >> 3) ^ q[20] ^ m[4],
        ((xh << 6) & M64) ^ (q[21] >> 6) ^ m[5],
        (xh >> 4) ^ ((q[22] << 6) & M64) ^ m[6],
        (xh >> 11) ^ ((q[23] << 2) & M64) ^ m[7],
    ]
    out = [(o + (xl ^ q[24 + i] ^ q[i])) & M64 for i, o in enumerate(out)]
    low = ((xl << 8) & M64, xl >> 6, (xl << 6) & M64, (xl << 4) & M64,
           xl >> 3, xl >> 4, xl >> 7, xl >> 2)
    for i in range(8):
        out.append((_rotl(out[(i + 4) % 8], 9 + i) + (xh ^ q[24 + i] ^ m[8 + i])
                    + (low[i] ^ q[(i + 7) % 8 + 16] ^ q[8 + i])) & M64)
    return out


def bmw512(data):
    data = bytes(data)
    n = len(data)
    msg = data + b"\x80" + bytes((119 - n) % 128) + struct.pack("<Q", (8 * n) & M64)
    h = _BMW_IV
    for start in range(0, len(msg), 128):
        h = _bmw_compress(h, struct.unpack_from("<16Q", msg, start))
    # The final compression hashes the chaining value under a fixed key.
    return struct.pack("<8Q", *_bmw_compress(_BMW_FINAL, h)[8:])


# Groestl-512

def _gf_mul(a, b):
    """Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1."""
    r = 0
    while b:
        if b & 1:
            r ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11b
        b >>= 1
    return r


def _aes_sbox():
    """Inverse in GF(2^8) followed by the AES affine map."""
    exp, log = [0] * 255, [0] * 256
    x = 1
    for i in range(255):  # 3 generates the multiplicative group
        exp[i], log[x] = x, i
        x = _gf_mul(x, 3)
    box = []
    for a in range(256):
        b = exp[-log[a] % 255] if a else 0
        s = b
        for shift in range(1, 5):
            s ^= ((b << shift) | (b >> (8 - shift))) & 0xff
        box.append(s ^ 0x63)
    return box


def _groestl_tables():
    """T[r][x]: the 64-bit column (row 0 in the top byte) that input byte x
    in row r adds after SubBytes and MixBytes."""
    sbox = _aes_sbox()
    circ = (2, 2, 3, 4, 5, 3, 5, 7)
    times = {k: [_gf_mul(k, v) for v in sbox] for k in set(circ)}
    return tuple(
        tuple(sum(times[circ[(r - i) % 8]][x] << (56 - 8 * i) for i in range(8))
              for x in range(256))
        for r in range(8))


_GROESTL_T = _groestl_tables()
# Column shifts of each row for the 1024-bit permutations P and Q.
_GROESTL_SHIFT_P = (0, 1, 2, 3, 4, 5, 6, 11)
_GROESTL_SHIFT_Q = (1, 3, 5, 11, 0, 2, 4, 6)


def _groestl_byte_sources(shifts):
    """For each output column, the state byte offsets that feed it, row by row."""
    return tuple(tuple(8 * ((c + shifts[r]) % 16) + r for r in range(8)) for c in range(16))


def _groestl_constants(q):
    out = []
    for i in range(14):
        if q:
            cols = [M64 ^ ((j << 4) ^ i) for j in range(16)]
        else:
            cols = [((j << 4) ^ i) << 56 for j in range(16)]
        out.append(int.from_bytes(struct.pack(">16Q", *cols), "big"))
    return tuple(out)


_GROESTL_P = (_groestl_constants(False), _groestl_byte_sources(_GROESTL_SHIFT_P))
_GROESTL_Q = (_groestl_constants(True), _groestl_byte_sources(_GROESTL_SHIFT_Q))


def _groestl_permute(x, perm):
    """P or Q on the state as a 1024-bit big-endian integer."""
    constants, sources = perm
    t0, t1, t2, t3, t4, t5, t6, t7 = _GROESTL_T
    pack = struct.pack
    for rc in constants:
        s = (x ^ rc).to_bytes(128, "big")
        x = int.from_bytes(pack(">16Q", *[
            t0[s[a]] ^ t1[s[b]] ^ t2[s[c]] ^ t3[s[d]] ^ t4[s[e]] ^ t5[s[f]] ^ t6[s[g]] ^ t7[s[h]]
            for a, b, c, d, e, f, g, h in sources]), "big")
    return x


def groestl512(data):
    data = bytes(data)
    n = len(data)
    zeros = (119 - n) % 128
    blocks = (n + 9 + zeros) // 128
    msg = data + b"\x80" + bytes(zeros) + struct.pack(">Q", blocks)
    h = 512  # the initial value encodes the digest length
    for start in range(0, len(msg), 128):
        m = int.from_bytes(msg[start:start + 128], "big")
        h ^= _groestl_permute(h ^ m, _GROESTL_P) ^ _groestl_permute(m, _GROESTL_Q)
    h ^= _groestl_permute(h, _GROESTL_P)
    return (h & ((1 << 512) - 1)).to_bytes(64, "big")


# JH-512
#
# The state is held bitsliced: eight 128-bit words x0..x7, word k being
# bytes 16k..16k+15 of the state as a big-endian integer. The 4-bit S-box
# inputs are then (x0, x2, x4, x6) and (x1, x3, x5, x7) at one bit position,
# and the round's element permutation becomes a swap of bit groups in the
# odd words (1, 2, 4, ... 64 bits wide, cycling every seven rounds). The
# round constants are generated in the 4-bit element order of the round
# function's definition and moved into the bitsliced positions once.

# S-box 0 of JH's definition (the only one the constant generator uses).
_JH_SBOX0 = (9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14)


def _jh_mds(a, b):
    """The linear map on a pair of 4-bit elements (bit 0 = most significant)."""
    a0, a1, a2, a3 = a >> 3 & 1, a >> 2 & 1, a >> 1 & 1, a & 1
    b0, b1, b2, b3 = b >> 3 & 1, b >> 2 & 1, b >> 1 & 1, b & 1
    b0, b1, b2, b3 = b0 ^ a1, b1 ^ a2, b2 ^ a3 ^ a0, b3 ^ a0
    a0, a1, a2, a3 = a0 ^ b1, a1 ^ b2, a2 ^ b3 ^ b0, a3 ^ b0
    return a0 << 3 | a1 << 2 | a2 << 1 | a3, b0 << 3 | b1 << 2 | b2 << 1 | b3


def _jh_element_permutation(elements):
    """The round's permutation of 2^d elements: swap the last two of every
    four, even ones to the front half, odd ones to the back, then swap
    neighbours in the back half."""
    a = list(elements)
    for i in range(0, len(a), 4):
        a[i + 2], a[i + 3] = a[i + 3], a[i + 2]
    a = a[0::2] + a[1::2]
    half = len(a) // 2
    a[half:] = [a[half + (i ^ 1)] for i in range(half)]
    return a


def _jh_round_constants():
    """The 42 round constants as (even-side, odd-side) 128-bit words.

    The first constant is the fraction of sqrt(2) in 256 bits; each next one
    is the 256-bit round function (S-box 0 throughout) applied to it."""
    nibbles = [int(d, 16) for d in "%064x" % (math.isqrt(2 << 512) - (1 << 256))]
    order = _jh_element_permutation(range(256))
    where = [(i & 1, i >> 1) for i in range(256)]  # element -> (odd side, bit position)
    out = []
    for r in range(42):
        words = [0, 0]
        for e in range(256):
            if nibbles[e >> 2] >> (3 - (e & 3)) & 1:
                side, pos = where[e]
                words[side] |= 1 << (127 - pos)
        out.append(tuple(words))
        t = [_JH_SBOX0[v] for v in nibbles]
        for i in range(0, 64, 2):
            t[i], t[i + 1] = _jh_mds(t[i], t[i + 1])
        nibbles = _jh_element_permutation(t)
        swap = 1 << (r % 7)
        where = [(side, pos ^ swap if side else pos) for side, pos in (where[e] for e in order)]
    return tuple(out)


_JH_RC = _jh_round_constants()


def _jh_swap_masks():
    masks = []
    for n in (1, 2, 4, 8, 16, 32, 64):
        low = sum(1 << b for b in range(128) if not b & n)
        masks.append((n, low))
    return tuple(masks)


_JH_SWAPS = _jh_swap_masks()


def _jh_sbox(x0, x1, x2, x3, c):
    """Both 4-bit S-boxes bitsliced; a set bit of c selects S-box 1."""
    x3 ^= M128
    x0 ^= (x2 ^ M128) & c
    t = c ^ (x0 & x1)
    x0 ^= x2 & x3
    x3 ^= (x1 ^ M128) & x2
    x1 ^= x0 & x2
    x2 ^= x0 & (x3 ^ M128)
    x0 ^= x1 | x3
    x3 ^= x1 & x2
    x1 ^= t & x0
    return x0, x1, x2 ^ t, x3


def _jh_e8(x):
    x0, x1, x2, x3, x4, x5, x6, x7 = x
    sbox = _jh_sbox
    for r, (ce, co) in enumerate(_JH_RC):
        x0, x2, x4, x6 = sbox(x0, x2, x4, x6, ce)
        x1, x3, x5, x7 = sbox(x1, x3, x5, x7, co)
        x1 ^= x2
        x3 ^= x4
        x5 ^= x6 ^ x0
        x7 ^= x0
        x0 ^= x3
        x2 ^= x5
        x4 ^= x7 ^ x1
        x6 ^= x1
        n, low = _JH_SWAPS[r % 7]
        x1 = ((x1 & low) << n) | ((x1 >> n) & low)
        x3 = ((x3 & low) << n) | ((x3 >> n) & low)
        x5 = ((x5 & low) << n) | ((x5 >> n) & low)
        x7 = ((x7 & low) << n) | ((x7 >> n) & low)
    return [x0, x1, x2, x3, x4, x5, x6, x7]


# Start state: the digest length in the first 16 bits, hashed once.
_JH_IV = tuple(_jh_e8([512 << 112, 0, 0, 0, 0, 0, 0, 0]))


def jh512(data):
    data = bytes(data)
    n = len(data)
    # At least 64 bytes of padding, ending in the 128-bit bit length.
    msg = data + b"\x80" + bytes(47 + (-n) % 64) + (8 * n).to_bytes(16, "big")
    x = list(_JH_IV)
    for start in range(0, len(msg), 64):
        m = [int.from_bytes(msg[start + 16 * k:start + 16 * k + 16], "big") for k in range(4)]
        x = _jh_e8([x[0] ^ m[0], x[1] ^ m[1], x[2] ^ m[2], x[3] ^ m[3]] + x[4:])
        x[4:] = [x[4] ^ m[0], x[5] ^ m[1], x[6] ^ m[2], x[7] ^ m[3]]
    return b"".join(w.to_bytes(16, "big") for w in x[4:])


# Keccak-512

def _keccak_round_constants():
    """Iota constants from the LFSR x^8 + x^6 + x^5 + x^4 + 1."""
    r = 1
    out = []
    for _ in range(24):
        rc = 0
        for j in range(7):
            if r & 1:
                rc |= 1 << ((1 << j) - 1)
            r <<= 1
            if r & 0x100:
                r ^= 0x171
        out.append(rc)
    return tuple(out)


def _keccak_rho_pi():
    """(source lane, destination lane, rotation) for the rho and pi steps;
    lane x + 5y, rotations from the walk (x, y) -> (y, 2x + 3y)."""
    rot = {(0, 0): 0}
    x, y = 1, 0
    for t in range(24):
        rot[(x, y)] = (t + 1) * (t + 2) // 2 % 64
        x, y = y, (2 * x + 3 * y) % 5
    return tuple((x + 5 * y, y + 5 * ((2 * x + 3 * y) % 5), rot[(x, y)])
                 for y in range(5) for x in range(5))


_KECCAK_RC = _keccak_round_constants()
_KECCAK_RHO_PI = _keccak_rho_pi()


def _keccak_f(a):
    b = [0] * 25
    for rc in _KECCAK_RC:
        c = [a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20] for x in range(5)]
        for x in range(5):
            d = c[x - 1] ^ (((c[(x + 1) % 5] << 1) | (c[(x + 1) % 5] >> 63)) & M64)
            a[x] ^= d
            a[x + 5] ^= d
            a[x + 10] ^= d
            a[x + 15] ^= d
            a[x + 20] ^= d
        for src, dst, n in _KECCAK_RHO_PI:
            v = a[src]
            b[dst] = ((v << n) | (v >> (64 - n))) & M64 if n else v
        for y in range(0, 25, 5):
            b0, b1, b2, b3, b4 = b[y:y + 5]
            a[y] = b0 ^ (~b1 & b2)
            a[y + 1] = b1 ^ (~b2 & b3)
            a[y + 2] = b2 ^ (~b3 & b4)
            a[y + 3] = b3 ^ (~b4 & b0)
            a[y + 4] = b4 ^ (~b0 & b1)
        a[0] ^= rc
    return a


def keccak512(data):
    data = bytes(data)
    rate = 72
    pad = bytearray(rate - len(data) % rate)
    pad[0] |= 0x01
    pad[-1] |= 0x80
    msg = data + pad
    a = [0] * 25
    for start in range(0, len(msg), rate):
        for i, w in enumerate(struct.unpack_from("<9Q", msg, start)):
            a[i] ^= w
        _keccak_f(a)
    return struct.pack("<8Q", *a[:8])


# Skein-512-512

# Threefish-512 rotation amounts for rounds 0..7 mod 8, and the key schedule's
# parity constant, as given in Skein v1.3.
_SKEIN_ROT = ((46, 36, 19, 37), (33, 27, 14, 42), (17, 49, 36, 39), (44, 9, 54, 56),
              (39, 30, 34, 24), (13, 50, 10, 17), (25, 29, 39, 43), (8, 35, 56, 22))
_SKEIN_KEY_PARITY = 0x1BD11BDAA9FC1A22
_SKEIN_CFG, _SKEIN_MSG, _SKEIN_OUT = 4, 48, 63
_SKEIN_FIRST, _SKEIN_FINAL = 1 << 62, 1 << 63


def _threefish512(key, t0, t1, block):
    k = list(key) + [_SKEIN_KEY_PARITY ^ key[0] ^ key[1] ^ key[2] ^ key[3]
                     ^ key[4] ^ key[5] ^ key[6] ^ key[7]]
    t = (t0, t1, t0 ^ t1)
    v0, v1, v2, v3, v4, v5, v6, v7 = block
    for s in range(18):
        v0 = (v0 + k[s % 9]) & M64
        v1 = (v1 + k[(s + 1) % 9]) & M64
        v2 = (v2 + k[(s + 2) % 9]) & M64
        v3 = (v3 + k[(s + 3) % 9]) & M64
        v4 = (v4 + k[(s + 4) % 9]) & M64
        v5 = (v5 + k[(s + 5) % 9] + t[s % 3]) & M64
        v6 = (v6 + k[(s + 6) % 9] + t[(s + 1) % 3]) & M64
        v7 = (v7 + k[(s + 7) % 9] + s) & M64
        for r0, r1, r2, r3 in _SKEIN_ROT[4 * (s % 2):4 * (s % 2) + 4]:
            v0 = (v0 + v1) & M64
            v1 = (((v1 << r0) | (v1 >> (64 - r0))) & M64) ^ v0
            v2 = (v2 + v3) & M64
            v3 = (((v3 << r1) | (v3 >> (64 - r1))) & M64) ^ v2
            v4 = (v4 + v5) & M64
            v5 = (((v5 << r2) | (v5 >> (64 - r2))) & M64) ^ v4
            v6 = (v6 + v7) & M64
            v7 = (((v7 << r3) | (v7 >> (64 - r3))) & M64) ^ v6
            v0, v1, v2, v3, v4, v5, v6, v7 = v2, v1, v4, v7, v6, v5, v0, v3
    s = 18
    return [(v0 + k[0]) & M64, (v1 + k[1]) & M64, (v2 + k[2]) & M64, (v3 + k[3]) & M64,
            (v4 + k[4]) & M64, (v5 + k[5] + t[s % 3]) & M64,
            (v6 + k[6] + t[(s + 1) % 3]) & M64, (v7 + k[7] + s) & M64]


def _skein_ubi(h, msg, kind):
    """Unique block iteration: chains Threefish over msg, tweaked by the byte
    position and the block kind."""
    n = len(msg)
    blocks = max(1, (n + 63) // 64)
    msg = msg + bytes(64 * blocks - n)
    for i in range(blocks):
        words = struct.unpack_from("<8Q", msg, 64 * i)
        t1 = kind << 56
        if i == 0:
            t1 |= _SKEIN_FIRST
        if i == blocks - 1:
            t1 |= _SKEIN_FINAL
        position = min(n, 64 * (i + 1))
        e = _threefish512(h, position & M64, t1 | (position >> 64), words)
        h = [a ^ b for a, b in zip(e, words)]
    return h


# Start value: the configuration block (schema "SHA3", version 1, 512-bit
# output, no tree) hashed under a zero key.
_SKEIN_IV = tuple(_skein_ubi([0] * 8, b"SHA3" + struct.pack("<HHQ", 1, 0, 512) + bytes(16),
                             _SKEIN_CFG))


def skein512(data):
    h = _skein_ubi(list(_SKEIN_IV), bytes(data), _SKEIN_MSG)
    return struct.pack("<8Q", *_skein_ubi(h, bytes(8), _SKEIN_OUT))


# The quark chain

def hash9_steps(header):
    """Every step's 64-byte digest, in order, with the name of the function
    that made it."""
    if len(header) != 80:
        raise ValueError("quark hashes an 80-byte header, got %d bytes" % len(header))
    steps = []

    def step(fn, data):
        digest = fn(data)
        steps.append((fn.__name__, digest))
        return digest

    a = step(blake512, bytes(header))
    b = step(bmw512, a)
    a = step(groestl512 if b[0] & 8 else skein512, b)
    b = step(groestl512, a)
    a = step(jh512, b)
    b = step(blake512 if a[0] & 8 else bmw512, a)
    a = step(keccak512, b)
    b = step(skein512, a)
    step(keccak512 if b[0] & 8 else jh512, b)
    return steps


def hash9(header):
    """The quark hash of an 80-byte header: 32 bytes in memory order (read
    little-endian to compare with a target)."""
    return hash9_steps(header)[-1][1][:32]


if __name__ == "__main__":
    for line in sys.stdin:
        if line.strip():
            print(hash9(bytes.fromhex(line.strip())).hex())
