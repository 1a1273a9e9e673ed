/*
 * Checks the thread priority and processor binding calls against what the kernel reports. Each
 * call under test runs on a short-lived thread that writes its results into locals captured by
 * reference, and the test joins that thread before it reads them. The first two cases then look at
 * the main thread's own policy or mask to see that it did not change. The expected processors come
 * from the process's own mask, so the cases fit whatever set it was started with.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "platform/cpu_binding.h"
#include "platform/processors.h"
#include "platform/thread_priority.h"
#include "tests/platform/allowed_processors.h"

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

// Slot k is the k-th processor of the start mask, also after the binding
// thread has narrowed its own set to one processor.
TEST(CpuBinding, EachSlotBindsTheCallingThreadToThatProcessorOfTheStartMask)
{
    std::vector<int> allowed = allowed_processors();
    ASSERT_FALSE(allowed.empty());
    ASSERT_EQ(processor_count(), (int)allowed.size());

    int count = (int)allowed.size();
    // -2 is neither a processor number nor the -1 of a refused slot, so an output that was never
    // written shows up.
    std::vector<int> bound_cpu(count, -2);
    std::vector<cpu_set_t> after(count);
    std::vector<char> ok(count);
    int count_after = 0;
    std::thread t([&] {
        // One thread binds all the slots in turn. With a start mask of {2, 5}, slot 1 must give 5
        // although the thread is by then confined to 2.
        for (int slot = 0; slot < count; slot++) {
            ok[slot] = bind_thread_to_processor(slot, &bound_cpu[slot]);
            pthread_getaffinity_np(pthread_self(), sizeof after[slot], &after[slot]);
        }
        count_after = processor_count();
    });
    t.join();
    for (int slot = 0; slot < count; slot++) {
        EXPECT_TRUE(ok[slot]) << "slot " << slot;
        EXPECT_EQ(bound_cpu[slot], allowed[slot]) << "slot " << slot;
        EXPECT_EQ(CPU_COUNT(&after[slot]), 1) << "slot " << slot;
        EXPECT_TRUE(CPU_ISSET(allowed[slot], &after[slot])) << "slot " << slot;
    }
    EXPECT_EQ(count_after, count) << "a bound thread still counts the start mask";

    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(CPU_COUNT(&mine), count) << "the caller's set is untouched";
}

TEST(CpuBinding, RefusesSlotsOutsideTheStartMask)
{
    int count = processor_count();
    // Slots run from 0 to count - 1, so count is the first one past the end.
    for (int slot : {-1, count, CPU_SETSIZE}) {
        int cpu = 0;
        bool ok = true;
        std::thread t([&] { ok = bind_thread_to_processor(slot, &cpu); });
        t.join();
        EXPECT_FALSE(ok) << "slot " << slot;
        EXPECT_EQ(cpu, -1) << "slot " << slot;
    }
}

}  // namespace
