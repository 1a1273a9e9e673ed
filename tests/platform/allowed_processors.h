#pragma once
// The processors the calling test may use, read from its own mask.

#include <sched.h>

#include <vector>

// Processor numbers in increasing order.
inline std::vector<int> allowed_processors()
{
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
        }
    }
    return cpus;
}
