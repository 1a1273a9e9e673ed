#pragma once

// Move the calling thread to the lowest scheduling class (Linux SCHED_IDLE),
// so that it only runs when nothing else wants the processor. False when the
// system refuses.
bool set_thread_idle_priority();
