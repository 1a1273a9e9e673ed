#include "driver/miner.h"

// Placeholder until the thread body is written.
void *miner_thread(void *) { return nullptr; }
