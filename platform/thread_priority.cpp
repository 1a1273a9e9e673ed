#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

bool set_thread_idle_priority()
{
    struct sched_param param = {};
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}
