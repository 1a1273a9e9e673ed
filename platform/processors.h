#pragma once

// The processors this process may run on, read once from the mask it started
// with (a taskset or cpuset mask included). The main thread calls
// processor_count before any thread starts, so the threads that bind
// themselves later do not narrow it.

// Number of processors in the start mask (at least 1).
int processor_count();

// The processor number of the slot-th processor of the start mask (slots 0 to
// processor_count() - 1, in increasing processor number), or -1 for a slot
// out of range.
int processor_in_slot(int slot);
