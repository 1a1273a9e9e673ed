#include "driver/longpoll.h"

// Placeholder until the thread body is written.
void *longpoll_thread(void *) { return nullptr; }
