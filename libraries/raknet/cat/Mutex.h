#pragma once
// A POSIX mutex that reports failures as false instead of throwing, and a
// scoped lock over it.

#include <pthread.h>

namespace cat {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool Valid() const { return initResult_ == 0; }
    // False when the mutex is not valid or the call fails.
    bool Enter();
    bool Leave();

private:
    int initResult_;
    pthread_mutex_t mutex_;
};

class MutexLock {
public:
    explicit MutexLock(Mutex& mutex);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Unlocks early; false when already released or the unlock fails.
    bool Release();

private:
    Mutex* mutex_;
};

}  // namespace cat
