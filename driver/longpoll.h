#pragma once

// Thread body; arg is the thread's own thread_slot.
void *longpoll_thread(void *arg);
