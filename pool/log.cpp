#include "pool/log.h"
