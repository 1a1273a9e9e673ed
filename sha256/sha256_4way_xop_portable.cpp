// The XOP members' source built without XOP: shift rotations, and every
// member named with the suffix _portable.
#define KORVALD_PORTABLE_XOP_ROTATE
#include "sha256/sha256_4way_xop.cpp"
