#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

namespace {

struct start_mask {
    int count;
    int cpus[CPU_SETSIZE];  // processor numbers in slot order
};

// When the mask cannot be read, the online processors numbered 0 upwards.
start_mask read_start_mask()
{
    start_mask m = {};
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (CPU_ISSET(cpu, &set))
                m.cpus[m.count++] = cpu;
        }
    }
    if (m.count == 0) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        m.count = n < 1 ? 1 : n > CPU_SETSIZE ? CPU_SETSIZE : (int)n;
        for (int i = 0; i < m.count; i++)
            m.cpus[i] = i;
    }
    return m;
}

const start_mask &the_start_mask()
{
    static const start_mask mask = read_start_mask();
    return mask;
}

}  // namespace

int processor_count() { return the_start_mask().count; }

int processor_in_slot(int slot)
{
    const start_mask &m = the_start_mask();
    return slot < 0 || slot >= m.count ? -1 : m.cpus[slot];
}
