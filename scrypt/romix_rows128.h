// Row helpers of the 128-bit members: one diagonal-order row of one lane per
// register; lane k's block is at X + 32k and its table entry at
// V + 128 (U i + k). Include inside an anonymous namespace, after the
// intrinsics header of the file's instruction set.

using vec = __m128i;
constexpr size_t ROW_BYTES = 16;
using index_t = uint32_t;

inline vec add(vec a, vec b) { return _mm_add_epi32(a, b); }
inline vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }

// One XOP instruction in a file compiled for XOP; a shift pair everywhere
// else, and in the test build of the XOP file.
#if defined(__XOP__) && !defined(KORVALD_PORTABLE_XOP_ROTATE)
template <int N>
inline vec rotl(vec v)
{
    return _mm_roti_epi32(v, N);
}
#else
template <int N>
inline vec rotl(vec v)
{
    return _mm_xor_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}
#endif

template <int K>
inline vec rotate_words(vec v)
{
    static_assert(K >= 1 && K <= 3);
    if constexpr (K == 1) return _mm_shuffle_epi32(v, 0x93);
    else if constexpr (K == 2) return _mm_shuffle_epi32(v, 0x4e);
    else return _mm_shuffle_epi32(v, 0x39);
}

inline vec load_row(const unsigned char *p) { return _mm_load_si128(reinterpret_cast<const vec *>(p)); }
inline void store_row(unsigned char *p, vec v) { _mm_store_si128(reinterpret_cast<vec *>(p), v); }

// X is read and written one word at a time, so it needs only 4-byte alignment.
inline vec gather_row(const uint32_t *half, int lane, const int (&w)[4])
{
    const uint32_t *b = half + 32 * lane;
    return _mm_set_epi32(int(b[w[3]]), int(b[w[2]]), int(b[w[1]]), int(b[w[0]]));
}

inline void scatter_row(uint32_t *half, int lane, const int (&w)[4], vec v)
{
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<vec *>(words), v);
    uint32_t *b = half + 32 * lane;
    for (int p = 0; p < 4; ++p)
        b[w[p]] = words[p];
}

inline index_t table_index(vec b1_row0) { return uint32_t(_mm_cvtsi128_si32(b1_row0)) & 1023; }

inline vec load_entry_row(const unsigned char *V, size_t stride, index_t j, int lane, int row)
{
    return load_row(V + j * stride + lane * 8 * ROW_BYTES + row * ROW_BYTES);
}
