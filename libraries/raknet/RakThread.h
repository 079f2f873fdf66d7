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
};

}  // namespace RakNet
