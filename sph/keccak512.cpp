// Keccak-f[1600] in the lane-complementing form: lanes 1, 2, 8, 12, 17 and 20
// are kept inverted between rounds, which lets chi use AND/OR with one NOT per
// plane instead of one NOT per lane (baseline x86-64 has no and-not). The
// complemented lanes are set at init and undone on output; the message is
// XORed in unchanged, since XOR commutes with the inversion.

#include "sph/keccak512.h"

#include <string.h>

#include <array>

#include "sph/block_buffer.h"
#include "sph/words.h"

namespace {

constexpr size_t rate = 72;
static_assert(sizeof sph_keccak512_context::buf == rate);

// Round constants from the LFSR x^8 + x^6 + x^5 + x^4 + 1: bit 2^j - 1 of
// round i's constant is output bit 7i + j.
constexpr std::array<uint64_t, 24> make_round_constants()
{
    std::array<uint64_t, 24> rc{};
    unsigned r = 1;
    for (int i = 0; i < 24; i++)
        for (int j = 0; j < 7; j++) {
            if (r & 1)
                rc[i] |= 1ull << ((1 << j) - 1);
            r = (r & 0x80) ? ((r << 1) ^ 0x171) : (r << 1);
        }
    return rc;
}
constexpr auto round_constants = make_round_constants();
static_assert(round_constants[0] == 1 && round_constants[1] == 0x8082 &&
              round_constants[23] == 0x8000000080008008);

// Rotation of lane x + 5y: (t+1)(t+2)/2 along the walk (x, y) -> (y, 2x + 3y)
// from (1, 0).
constexpr std::array<int, 25> make_rotations()
{
    std::array<int, 25> rot{};
    int x = 1, y = 0;
    for (int t = 0; t < 24; t++) {
        rot[x + 5 * y] = (t + 1) * (t + 2) / 2 % 64;
        int nx = y;
        y = (2 * x + 3 * y) % 5;
        x = nx;
    }
    return rot;
}
constexpr auto rho = make_rotations();
static_assert(rho[1] == 1 && rho[6] == 44 && rho[24] == 14);

constexpr uint32_t complemented_lanes = 1u << 1 | 1u << 2 | 1u << 8 | 1u << 12 | 1u << 17 | 1u << 20;

// One round from a into e. Each output plane y gathers, after theta, lanes
// pi(x, y) rotated by rho, then applies chi; the AND/OR/NOT choice for each
// lane follows from which inputs and outputs are stored complemented.
__attribute__((always_inline)) inline void keccak_round(uint64_t *e, const uint64_t *a, uint64_t rc)
{
    uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    uint64_t d0 = c4 ^ std::rotl(c1, 1);
    uint64_t d1 = c0 ^ std::rotl(c2, 1);
    uint64_t d2 = c1 ^ std::rotl(c3, 1);
    uint64_t d3 = c2 ^ std::rotl(c4, 1);
    uint64_t d4 = c3 ^ std::rotl(c0, 1);
    uint64_t b0, b1, b2, b3, b4;

    b0 = a[0] ^ d0;
    b1 = std::rotl(a[6] ^ d1, rho[6]);
    b2 = std::rotl(a[12] ^ d2, rho[12]);
    b3 = std::rotl(a[18] ^ d3, rho[18]);
    b4 = std::rotl(a[24] ^ d4, rho[24]);
    e[0] = b0 ^ (b1 | b2) ^ rc;
    e[1] = b1 ^ (~b2 | b3);
    e[2] = b2 ^ (b3 & b4);
    e[3] = b3 ^ (b4 | b0);
    e[4] = b4 ^ (b0 & b1);

    b0 = std::rotl(a[3] ^ d3, rho[3]);
    b1 = std::rotl(a[9] ^ d4, rho[9]);
    b2 = std::rotl(a[10] ^ d0, rho[10]);
    b3 = std::rotl(a[16] ^ d1, rho[16]);
    b4 = std::rotl(a[22] ^ d2, rho[22]);
    e[5] = b0 ^ (b1 | b2);
    e[6] = b1 ^ (b2 & b3);
    e[7] = b2 ^ (b3 | ~b4);
    e[8] = b3 ^ (b4 | b0);
    e[9] = b4 ^ (b0 & b1);

    b0 = std::rotl(a[1] ^ d1, rho[1]);
    b1 = std::rotl(a[7] ^ d2, rho[7]);
    b2 = std::rotl(a[13] ^ d3, rho[13]);
    b3 = std::rotl(a[19] ^ d4, rho[19]);
    b4 = std::rotl(a[20] ^ d0, rho[20]);
    uint64_t n3 = ~b3;
    e[10] = b0 ^ (b1 | b2);
    e[11] = b1 ^ (b2 & b3);
    e[12] = b2 ^ (n3 & b4);
    e[13] = n3 ^ (b4 | b0);
    e[14] = b4 ^ (b0 & b1);

    b0 = std::rotl(a[4] ^ d4, rho[4]);
    b1 = std::rotl(a[5] ^ d0, rho[5]);
    b2 = std::rotl(a[11] ^ d1, rho[11]);
    b3 = std::rotl(a[17] ^ d2, rho[17]);
    b4 = std::rotl(a[23] ^ d3, rho[23]);
    n3 = ~b3;
    e[15] = b0 ^ (b1 & b2);
    e[16] = b1 ^ (b2 | b3);
    e[17] = b2 ^ (n3 | b4);
    e[18] = n3 ^ (b4 & b0);
    e[19] = b4 ^ (b0 | b1);

    b0 = std::rotl(a[2] ^ d2, rho[2]);
    b1 = std::rotl(a[8] ^ d3, rho[8]);
    b2 = std::rotl(a[14] ^ d4, rho[14]);
    b3 = std::rotl(a[15] ^ d0, rho[15]);
    b4 = std::rotl(a[21] ^ d1, rho[21]);
    uint64_t n1 = ~b1;
    e[20] = b0 ^ (n1 & b2);
    e[21] = n1 ^ (b2 | b3);
    e[22] = b2 ^ (b3 & b4);
    e[23] = b3 ^ (b4 | b0);
    e[24] = b4 ^ (b0 & b1);
}

void keccak_f(uint64_t *st)
{
    uint64_t a[25], e[25];
    memcpy(a, st, sizeof a);
    for (int i = 0; i < 24; i += 2) {
        keccak_round(e, a, round_constants[i]);
        keccak_round(a, e, round_constants[i + 1]);
    }
    memcpy(st, a, sizeof a);
}

inline void absorb_block(uint64_t *lanes, const unsigned char *block)
{
    for (int i = 0; i < 9; i++)
        lanes[i] ^= load64(block + 8 * i);
    keccak_f(lanes);
}

}  // namespace

void sph_keccak512_init(sph_keccak512_context *cc)
{
    for (int i = 0; i < 25; i++)
        cc->lanes[i] = (complemented_lanes >> i & 1) ? ~0ull : 0;
    cc->ptr = 0;
}

void sph_keccak512(sph_keccak512_context *cc, const void *data, size_t len)
{
    sph_buffered_update(cc->buf, cc->ptr, data, len,
                        [cc](const unsigned char *block) { absorb_block(cc->lanes, block); });
}

void sph_keccak512_close(sph_keccak512_context *cc, void *dst)
{
    memset(cc->buf + cc->ptr, 0, rate - cc->ptr);
    cc->buf[cc->ptr] = 0x01;
    cc->buf[rate - 1] |= 0x80;
    absorb_block(cc->lanes, cc->buf);
    unsigned char *out = static_cast<unsigned char *>(dst);
    for (int i = 0; i < 8; i++)
        store64(out + 8 * i, (complemented_lanes >> i & 1) ? ~cc->lanes[i] : cc->lanes[i]);
}
