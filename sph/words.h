#pragma once
// The 64-bit word helpers of the six hash functions. Words go to and from
// memory in the host's byte order, which must be little-endian: BMW,
// Groestl, JH, Keccak and Skein read their message words little-endian
// straight from memory, and BLAKE's big-endian words are those byte-swapped.
// Rotations are std::rotl and std::rotr, which compile to one instruction.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

static_assert(std::endian::native == std::endian::little, "the hash functions load words little-endian");

inline uint64_t load64(const void *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline void store64(void *p, uint64_t v) { memcpy(p, &v, 8); }

inline uint64_t load64_be(const void *p) { return __builtin_bswap64(load64(p)); }

inline void store64_be(void *p, uint64_t v) { store64(p, __builtin_bswap64(v)); }

// n consecutive words, as load64 and store64 would move them one by one.
inline void load64s(uint64_t *w, const void *p, size_t n) { memcpy(w, p, 8 * n); }

inline void store64s(void *p, const uint64_t *w, size_t n) { memcpy(p, w, 8 * n); }
