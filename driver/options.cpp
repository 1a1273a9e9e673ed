#include "pool/state.h"
