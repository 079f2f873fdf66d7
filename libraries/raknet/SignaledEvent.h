#pragma once
// What the transport's threads sleep on: the peer's update thread and the
// send workers wait here until work is signalled or their time-out passes.
//
// The signal is one word that the waiters sleep on directly (a futex): setting
// it costs no system call while nobody sleeps, and one wake call otherwise,
// with no mutex for the signaller and the woken thread to pass between them.
// A waiter announces itself before its last look at the signal and the kernel
// checks the word again as the waiter goes to sleep, so a signal is never
// lost, and a woken thread does not sit out its time-out.

#include <atomic>
#include <cstdint>

namespace RakNet {

class SignaledEvent {
public:
    SignaledEvent() = default;
    SignaledEvent(const SignaledEvent&) = delete;
    SignaledEvent& operator=(const SignaledEvent&) = delete;
    ~SignaledEvent() = default;

    // Kept for the owners' start and stop sequences; the event holds no
    // system resource, so there is nothing to set up or release.
    void InitEvent() {}
    void CloseEvent() {}

    void SetEvent();
    // Returns at once when signalled (clearing the signal); else waits until
    // signalled or about timeoutMs have passed, then clears the signal. With
    // spinUs the first microseconds of the wait poll the signal, yielding the
    // processor between looks, before the thread sleeps: a signal that follows
    // soon then costs no sleep and wake-up. True when a signal ended the wait.
    bool WaitOnEvent(int timeoutMs, unsigned spinUs = 0);

private:
    // True (and cleared) when the signal was set.
    bool TakeSignal() { return signaled_.exchange(0, std::memory_order_acq_rel) != 0; }

    // 1 while signalled; the word the sleepers wait on.
    std::atomic<std::uint32_t> signaled_{0};
    // Threads inside WaitOnEvent's sleep (or about to enter it).
    std::atomic<int> sleepers_{0};
};

}  // namespace RakNet
