#pragma once

// Thread body; arg is the thread's own thread_slot.
void *workio_thread(void *arg);
