#include "driver/workio.h"

// Placeholder until the thread body is written.
void *workio_thread(void *) { return nullptr; }
