#pragma once
// The transport's lock: one byte taken by atomic exchange, spun on with the
// processor's pause hint. Every lock of the transport guards a single list or
// queue operation, so waiting in the kernel would cost more than spinning.

#include <atomic>
#include <cstdint>

namespace RakNet {

inline void CpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void Lock() noexcept
    {
        while (flag_.exchange(1, std::memory_order_acquire) != 0)
            CpuPause();
    }

    // One attempt, no waiting.
    bool TryLock() noexcept { return flag_.exchange(1, std::memory_order_acquire) == 0; }

    void Unlock() noexcept { flag_.store(0, std::memory_order_release); }

    // Standard names, so std::lock_guard / std::unique_lock work.
    void lock() noexcept { Lock(); }
    bool try_lock() noexcept { return TryLock(); }
    void unlock() noexcept { Unlock(); }

private:
    std::atomic<std::uint8_t> flag_{0};
};

}  // namespace RakNet
