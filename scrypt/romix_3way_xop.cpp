// scrypt_core_3way_xop: three lanes in lock step, AVX with the XOP rotate.
// A test-only build defines KORVALD_PORTABLE_XOP_ROTATE: the rotate becomes
// shifts and the member is renamed, so the rest of this file can be tested on
// processors without XOP.

#include <stddef.h>
#include <x86intrin.h>

#include "scrypt/romix.h"

#ifdef KORVALD_PORTABLE_XOP_ROTATE
#define XOP_MEMBER scrypt_core_3way_xop_portable
void XOP_MEMBER(uint32_t *X, uint32_t *V);
#else
#define XOP_MEMBER scrypt_core_3way_xop
#endif

namespace {

#include "scrypt/romix_rows128.h"
#include "scrypt/romix_body.h"

}  // namespace

void XOP_MEMBER(uint32_t *X, uint32_t *V) { romix<3>(X, V); }
