#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "platform/cpu_binding.h"
#include "platform/thread_priority.h"

namespace {

// Each case runs on a thread of its own, so the test process keeps its
// normal class and processor set.
TEST(ThreadPriority, IdleClassForTheCallingThreadOnly)
{
    int policy = -1;
    bool ok = false;
    std::thread t([&] {
        ok = set_thread_idle_priority();
        struct sched_param param;
        pthread_getschedparam(pthread_self(), &policy, &param);
    });
    t.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(policy, SCHED_IDLE);

    struct sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER) << "the caller's class is untouched";
}

TEST(CpuBinding, BindsTheCallingThreadToOneProcessor)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed))
        cpu++;

    cpu_set_t after;
    bool ok = false;
    std::thread t([&] {
        ok = bind_thread_to_processor(cpu);
        pthread_getaffinity_np(pthread_self(), sizeof after, &after);
    });
    t.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(CPU_COUNT(&after), 1);
    EXPECT_TRUE(CPU_ISSET(cpu, &after));

    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_TRUE(CPU_EQUAL(&mine, &allowed)) << "the caller's set is untouched";
}

TEST(CpuBinding, RefusesProcessorsThatDoNotExist)
{
    std::thread t([] {
        EXPECT_FALSE(bind_thread_to_processor(-1));
        EXPECT_FALSE(bind_thread_to_processor(CPU_SETSIZE));
    });
    t.join();
}

}  // namespace
