#pragma once
// What the main loop needs to know of the runtime's event loop to sleep while
// the scripts have nothing to do: whether work waits (I/O, a script's
// setImmediate, work other threads posted, such as finished thread-pool
// jobs), when its next timer falls due, and a descriptor that turns readable
// when work arrives.
//
// The tick turns the loop only while it is alive (something referenced keeps
// it busy: a script's timer, server or socket). A loop that is not has
// nothing the tick would run but the platform's tasks, which are then run at
// an easy pace.

#include <uv.h>

#include <cstdint>

#include "server/MainLoop.h"

namespace js {

// How often a loop that is not alive has the platform's tasks run.
inline constexpr std::uint64_t kPlatformTasksPeriodMs = 250;

// The runtime's work at `now` (milliseconds).
qor::LoopOptions::RuntimeWork RuntimeLoopWork(uv_loop_t* loop, std::uint64_t now);

}  // namespace js
