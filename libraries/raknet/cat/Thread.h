#pragma once
// Base of the crypto kit's background threads: a derived class supplies
// ThreadFunction, the owner starts, cancels and joins.

#include <pthread.h>

#include <atomic>

namespace cat {

class Thread {
public:
    Thread() = default;
    // The owner must Join (or Cancel) before the derived object goes away.
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when already running or the thread cannot be created.
    bool Start(void* param = nullptr);
    // Cancels a running thread.
    void Cancel();
    // Waits for the thread to end; true when it has (or never ran), false when the join fails.
    bool Join();

    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

protected:
    // Runs on the new thread; its result becomes the thread's exit status (true → 0).
    virtual bool ThreadFunction(void* param) = 0;

private:
    static void* Entry(void* self);
    // Reaps a thread that ended on its own so its resources are not kept.
    void ReapFinished();

    void* param_ = nullptr;
    std::atomic<bool> running_{false};
    pthread_t handle_{};
    // Owner-side: a thread exists that has been neither joined nor detached.
    bool joinable_ = false;
};

}  // namespace cat
