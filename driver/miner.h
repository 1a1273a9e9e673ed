#pragma once

// Thread body; arg is the thread's own thread_slot.
void *miner_thread(void *arg);
