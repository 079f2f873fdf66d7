#pragma once
// Every transport thread (update thread, receive threads, send workers) is
// started here: detached, with a 2 MiB stack.

namespace RakNet {

class RakThread {
public:
    using Function = void* (*)(void* argument);
    static constexpr unsigned long kStackBytes = 2097152;

    // 0 on success, else the thread library's error code.
    static int Create(Function function, void* argument, int priority);
    // Cores this process may run on (its affinity mask, which taskset or a
    // container narrows, not the host's core count); at least 1.
    static unsigned UsableCores();
    // Puts the calling thread, one that other threads wake for work, in
    // batch scheduling: woken, it does not take the core from the thread
    // that woke it (which goes on with work of its own), and it keeps its
    // fair share. Needs no right.
    static void WakeWithoutPreempting();
};

}  // namespace RakNet
