#pragma once

// Restrict the calling thread to the processor with the given number. False
// when the number is out of range or the system refuses (for example a
// processor outside the process's allowed set).
bool bind_thread_to_processor(int cpu);
