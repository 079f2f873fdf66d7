#pragma once
// An auto-reset event: one Signal releases one successful Wait, and a Signal
// that comes before the Wait is remembered.

#include <pthread.h>

#include <cstdint>

namespace cat {

class WaitableFlag {
public:
    WaitableFlag();
    virtual ~WaitableFlag();
    WaitableFlag(const WaitableFlag&) = delete;
    WaitableFlag& operator=(const WaitableFlag&) = delete;

    bool Valid() const { return valid_; }
    // Sets the flag and wakes a waiter; false when not valid or the wake-up fails.
    bool Signal();
    // True when the flag was or became set (and clears it). milliseconds < 0
    // waits without limit, 0 only looks; false on time-out, error or when not valid.
    bool Wait(int milliseconds = -1);

private:
    bool valid_ = false;
    bool condInitialized_ = false;
    bool mutexInitialized_ = false;
    std::uint32_t flag_ = 0;
    pthread_cond_t cond_;
    pthread_mutex_t mutex_;
};

}  // namespace cat
