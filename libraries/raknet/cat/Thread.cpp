/*
 * Runs ThreadFunction on a pthread and tracks it with two flags. The new thread clears running_
 * when its function returns, while joinable_ belongs to the owner and tells whether the handle
 * still has to be joined. A finished thread therefore stays joinable until Join or the next Start
 * collects it.
 */
#include "raknet/cat/Thread.h"

#include <cstdint>

namespace cat {

void* Thread::Entry(void* self)
{
    auto* thread = static_cast<Thread*>(self);
    bool ok = thread->ThreadFunction(thread->param_);
    thread->running_.store(false, std::memory_order_release);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(ok ? 0 : 1));
}

void Thread::ReapFinished()
{
    if (joinable_ && !IsRunning()) {
        pthread_join(handle_, nullptr);
        joinable_ = false;
    }
}

bool Thread::Start(void* param)
{
    if (IsRunning())
        return false;
    ReapFinished();
    param_ = param;
    // Set before the thread exists: set afterwards, it could overwrite the false stored by a
    // thread that ended at once.
    running_.store(true, std::memory_order_release);
    if (pthread_create(&handle_, nullptr, &Thread::Entry, this) != 0) {
        running_.store(false, std::memory_order_release);
        return false;
    }
    joinable_ = true;
    return true;
}

void Thread::Cancel()
{
    if (!IsRunning())
        return;
    pthread_cancel(handle_);
    // Nobody joins a cancelled thread, so let it release its resources itself.
    pthread_detach(handle_);
    joinable_ = false;
    running_.store(false, std::memory_order_release);
}

bool Thread::Join()
{
    if (!joinable_)
        return true;
    if (pthread_join(handle_, nullptr) != 0)
        return false;
    joinable_ = false;
    running_.store(false, std::memory_order_release);
    return true;
}

}  // namespace cat
