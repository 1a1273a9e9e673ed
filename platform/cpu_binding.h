#pragma once

// Restrict the calling thread to the slot-th processor of the process's start
// mask (processors.h). *cpu receives that processor's number (-1 for a slot
// out of range). False when the slot is out of range or the system refuses.
bool bind_thread_to_processor(int slot, int *cpu);
