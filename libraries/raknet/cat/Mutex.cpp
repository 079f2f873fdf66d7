/*
 * Wraps the pthread calls so that after a failed initialisation, remembered in initResult_,
 * locking, unlocking and destruction never touch the mutex.
 */
#include "raknet/cat/Mutex.h"

namespace cat {

Mutex::Mutex() : initResult_(pthread_mutex_init(&mutex_, nullptr)) {}

Mutex::~Mutex()
{
    if (initResult_ == 0)
        pthread_mutex_destroy(&mutex_);
}

bool Mutex::Enter()
{
    return initResult_ == 0 && pthread_mutex_lock(&mutex_) == 0;
}

bool Mutex::Leave()
{
    return initResult_ == 0 && pthread_mutex_unlock(&mutex_) == 0;
}

MutexLock::MutexLock(Mutex& mutex) : mutex_(&mutex)
{
    if (mutex.Valid())
        mutex.Enter();
}

MutexLock::~MutexLock()
{
    Release();
}

bool MutexLock::Release()
{
    if (!mutex_)
        return false;
    bool unlocked = mutex_->Leave();
    // Clearing the pointer keeps the destructor from unlocking again after an early Release.
    mutex_ = nullptr;
    return unlocked;
}

}  // namespace cat
