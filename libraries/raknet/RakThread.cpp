/*
 * Starts detached threads with a fixed stack size and deals with the Linux scheduler for core
 * counts and batch policy.
 */
#include "raknet/RakThread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace RakNet {

int RakThread::Create(Function function, void* argument, int priority)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A detached thread cannot be joined; the system reclaims its resources when it ends.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kStackBytes);
    // The priority is a hint; a scheduler that refuses it still runs the thread.
    sched_param parameter{};
    parameter.sched_priority = priority;
    pthread_attr_setschedparam(&attributes, &parameter);

    pthread_t thread;
    int result = pthread_create(&thread, &attributes, function, argument);
    pthread_attr_destroy(&attributes);
    return result;
}

unsigned RakThread::UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // This also fails when the kernel's mask is larger than set.
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

void RakThread::WakeWithoutPreempting()
{
    // SCHED_BATCH accepts only static priority 0, which the zeroed struct supplies.
    const sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

}  // namespace RakNet
