#include "pool/target.h"
