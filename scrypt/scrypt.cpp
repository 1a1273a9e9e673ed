#include "scrypt/scrypt.h"
