/*
 * Builds an auto-reset event from a mutex, a condition variable and a flag that carries the state.
 * Signal sets the flag under the mutex and Wait consumes it there, so several signals before one
 * Wait release only one.
 */
#include "raknet/cat/WaitableFlag.h"

#include <sys/time.h>
#include <cerrno>
#include <ctime>

namespace cat {

WaitableFlag::WaitableFlag()
{
    condInitialized_ = pthread_cond_init(&cond_, nullptr) == 0;
    mutexInitialized_ = pthread_mutex_init(&mutex_, nullptr) == 0;
    valid_ = condInitialized_ && mutexInitialized_;
}

WaitableFlag::~WaitableFlag()
{
    if (condInitialized_)
        pthread_cond_destroy(&cond_);
    if (mutexInitialized_)
        pthread_mutex_destroy(&mutex_);
}

bool WaitableFlag::Signal()
{
    if (!valid_)
        return false;
    pthread_mutex_lock(&mutex_);
    flag_ = 1;
    pthread_mutex_unlock(&mutex_);
    return pthread_cond_signal(&cond_) == 0;
}

bool WaitableFlag::Wait(int milliseconds)
{
    if (!valid_)
        return false;

    timespec deadline{};
    if (milliseconds > 0) {
        timeval now{};
        if (gettimeofday(&now, nullptr) != 0)
            return false;
        // The timed wait takes an absolute time, so repeated wake-ups don't lengthen it. With
        // 900000 microseconds on the clock and 1500 ms asked, ns is 1400000000: one second is
        // carried and 400000000 remain.
        long long ns = static_cast<long long>(now.tv_usec) * 1000LL + static_cast<long long>(milliseconds % 1000) * 1000000LL;
        deadline.tv_sec = now.tv_sec + milliseconds / 1000 + static_cast<time_t>(ns / 1000000000LL);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    }

    pthread_mutex_lock(&mutex_);
    // Condition variables may wake without a signal: only the flag counts.
    bool ok = true;
    while (flag_ == 0 && ok) {
        if (milliseconds == 0)
            ok = false;
        else if (milliseconds < 0)
            ok = pthread_cond_wait(&cond_, &mutex_) == 0;
        else
            ok = pthread_cond_timedwait(&cond_, &mutex_, &deadline) == 0;
    }
    // The flag decides even after a time-out, so a signal that arrived just then still counts.
    bool set = flag_ != 0;
    flag_ = 0;
    pthread_mutex_unlock(&mutex_);
    return set;
}

}  // namespace cat
