#include "pool/queue.h"
