#include "sha256/sha256.h"
