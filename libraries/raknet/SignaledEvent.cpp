#include "raknet/SignaledEvent.h"

#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace RakNet {

namespace {

long long MonotonicMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// Sleeps while *word is 0, at most until the monotonic deadline.
void FutexWaitUntil(std::atomic<std::uint32_t>& word, const timespec& deadline)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0u,
            &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeOne(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr,
            nullptr, 0);
}

}  // namespace

void SignaledEvent::SetEvent()
{
    // Sequentially consistent on both sides: either the waiter's last look
    // sees the signal, or this thread sees the waiter and wakes it. A signal
    // that was already set needs no wake: the waiter cannot sleep on it.
    // One signal is taken by one waiter, so one sleeper is woken: waking
    // them all (a pool's workers) only has the rest find it taken and sleep
    // again, each at the price of a wake-up. A woken sleeper that finds the
    // signal taken by a thread that was not asleep leaves the work to that
    // thread, which took it.
    if (signaled_.exchange(1, std::memory_order_seq_cst) != 0)
        return;
    if (sleepers_.load(std::memory_order_seq_cst) > 0)
        FutexWakeOne(signaled_);
}

bool SignaledEvent::WaitOnEvent(int timeoutMs, unsigned spinUs)
{
    if (TakeSignal())
        return true;
    if (timeoutMs <= 0)
        return false;
    const long long start = MonotonicMicroseconds();
    const long long end = start + static_cast<long long>(timeoutMs) * 1000;
    if (spinUs > 0) {
        const long long spinEnd = start + std::min<long long>(spinUs, static_cast<long long>(timeoutMs) * 1000);
        for (;;) {
            if (signaled_.load(std::memory_order_relaxed) != 0 && TakeSignal())
                return true;
            sched_yield();
            if (MonotonicMicroseconds() >= spinEnd)
                break;
        }
    }
    const timespec deadline{static_cast<time_t>(end / 1000000), static_cast<long>((end % 1000000) * 1000)};
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    bool signalled = false;
    // Wake-ups whose signal another waiter took, and spurious ones, go back
    // to sleep until the deadline.
    for (;;) {
        if (signaled_.load(std::memory_order_seq_cst) != 0 && TakeSignal()) {
            signalled = true;
            break;
        }
        if (MonotonicMicroseconds() >= end)
            break;
        FutexWaitUntil(signaled_, deadline);
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    return signalled;
}

}  // namespace RakNet
