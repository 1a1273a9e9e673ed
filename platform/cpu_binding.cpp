#include "platform/cpu_binding.h"

#include <pthread.h>
#include <sched.h>

#include "platform/processors.h"

bool bind_thread_to_processor(int slot, int *cpu)
{
    *cpu = processor_in_slot(slot);
    if (*cpu < 0)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(*cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}
