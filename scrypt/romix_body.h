// ROMix over UNITS independent units held in vector rows, shared by the SSE2,
// AVX, XOP and AVX2 members. Include it inside an anonymous namespace after
// defining, for the file's instruction set:
//   vec, ROW_BYTES              one row register and its size
//   add, xor_, rotl<N>          per-word arithmetic
//   rotate_words<K>             word at position i moves to position i + K
//   store_row                   one aligned table row
//   gather_row, scatter_row     one diagonal-order row from / to X
//   index_t, table_index        the unit's ROMix index from its first B1 row
//   load_entry_row              one row of the unit's table entry j
// A unit is one lane (128-bit rows) or a woven lane pair (256-bit rows); its
// table entry is (B0 xor B1, B1) in diagonal order, ENTRY_BYTES long.
// The anonymous namespace keeps these inline functions apart from the
// same-named ones that other files build with other instruction sets.

constexpr int diagonal[4][4] = {{0, 5, 10, 15}, {12, 1, 6, 11}, {8, 13, 2, 7}, {4, 9, 14, 3}};
constexpr size_t ENTRY_BYTES = 8 * ROW_BYTES;

#define EACH_UNIT _Pragma("GCC unroll 8") for (int u = 0; u < U; ++u)
#define EACH_ROW _Pragma("GCC unroll 8") for (int r = 0; r < 4; ++r)

template <int U>
inline void salsa_double_round(vec (&x)[U][4])
{
    EACH_UNIT x[u][3] = xor_(x[u][3], rotl<7>(add(x[u][0], x[u][1])));
    EACH_UNIT x[u][2] = xor_(x[u][2], rotl<9>(add(x[u][3], x[u][0])));
    EACH_UNIT x[u][1] = xor_(x[u][1], rotl<13>(add(x[u][2], x[u][3])));
    EACH_UNIT x[u][0] = xor_(x[u][0], rotl<18>(add(x[u][1], x[u][2])));
    EACH_UNIT {
        x[u][3] = rotate_words<1>(x[u][3]);
        x[u][2] = rotate_words<2>(x[u][2]);
        x[u][1] = rotate_words<3>(x[u][1]);
    }
    EACH_UNIT x[u][1] = xor_(x[u][1], rotl<7>(add(x[u][0], x[u][3])));
    EACH_UNIT x[u][2] = xor_(x[u][2], rotl<9>(add(x[u][1], x[u][0])));
    EACH_UNIT x[u][3] = xor_(x[u][3], rotl<13>(add(x[u][2], x[u][1])));
    EACH_UNIT x[u][0] = xor_(x[u][0], rotl<18>(add(x[u][3], x[u][2])));
    EACH_UNIT {
        x[u][3] = rotate_words<3>(x[u][3]);
        x[u][2] = rotate_words<2>(x[u][2]);
        x[u][1] = rotate_words<1>(x[u][1]);
    }
}

// out := Salsa20/8(in), feed-forward included.
template <int U>
inline void salsa8(const vec (&in)[U][4], vec (&out)[U][4])
{
    vec x[U][4];
    EACH_UNIT EACH_ROW x[u][r] = in[u][r];
    salsa_double_round<U>(x);
    salsa_double_round<U>(x);
    salsa_double_round<U>(x);
    salsa_double_round<U>(x);
    EACH_UNIT EACH_ROW out[u][r] = add(x[u][r], in[u][r]);
}

template <int U>
inline void romix(uint32_t *X, uint32_t *V_words)
{
    unsigned char *V = reinterpret_cast<unsigned char *>(V_words);
    constexpr size_t STRIDE = U * ENTRY_BYTES;
    vec b0[U][4], b1[U][4], t[U][4];

    EACH_UNIT EACH_ROW {
        b0[u][r] = gather_row(X, u, diagonal[r]);
        b1[u][r] = gather_row(X + 16, u, diagonal[r]);
    }

    for (int i = 0; i < 1024; ++i) {
        unsigned char *entry = V + i * STRIDE;
        EACH_UNIT EACH_ROW {
            t[u][r] = xor_(b0[u][r], b1[u][r]);
            store_row(entry + u * ENTRY_BYTES + r * ROW_BYTES, t[u][r]);
            store_row(entry + u * ENTRY_BYTES + (4 + r) * ROW_BYTES, b1[u][r]);
        }
        salsa8<U>(t, b0);
        EACH_UNIT EACH_ROW t[u][r] = xor_(b1[u][r], b0[u][r]);
        salsa8<U>(t, b1);
    }

    for (int i = 0; i < 1024; ++i) {
        index_t j[U];
        EACH_UNIT j[u] = table_index(b1[u][0]);
        EACH_UNIT EACH_ROW t[u][r] =
            xor_(xor_(b0[u][r], b1[u][r]), load_entry_row(V, STRIDE, j[u], u, r));
        salsa8<U>(t, b0);
        EACH_UNIT EACH_ROW t[u][r] =
            xor_(xor_(b1[u][r], load_entry_row(V, STRIDE, j[u], u, 4 + r)), b0[u][r]);
        salsa8<U>(t, b1);
    }

    EACH_UNIT EACH_ROW {
        scatter_row(X, u, diagonal[r], b0[u][r]);
        scatter_row(X + 16, u, diagonal[r], b1[u][r]);
    }
}

#undef EACH_UNIT
#undef EACH_ROW
