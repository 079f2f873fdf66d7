#pragma once
// What the main loop needs to know of the runtime's event loop to sleep while
// the scripts have nothing to do: whether work waits (I/O, a script's
// setImmediate, work other threads posted, such as finished thread-pool
// jobs), when its next timer falls due, and a descriptor that turns readable
// when work arrives.
//
// A turn of the loop runs nothing while the loop is not alive (nothing
// referenced keeps it busy), not even a timer that is due. While the server
// runs, a LoopHold keeps it alive, so unreferenced timers fire on time too;
// without one, a loop that is not alive has only the platform's tasks run, at
// an easy pace.

#include <uv.h>

#include <cstdint>

#include "server/MainLoop.h"

namespace js {

// How often a loop that is not alive has the platform's tasks run.
inline constexpr std::uint64_t kPlatformTasksPeriodMs = 250;

// The runtime's work at `now` (milliseconds).
qor::LoopOptions::RuntimeWork RuntimeLoopWork(uv_loop_t* loop, std::uint64_t now);

// Keeps `loop` alive for its lifetime with one referenced handle that never
// fires. A Node process ends once nothing referenced is left, which is what
// `unref()` is for; the server goes on running, and a script's
// `setTimeout(...).unref()` is expected to fire like any timer meanwhile.
class LoopHold {
 public:
  explicit LoopHold(uv_loop_t* loop);
  // Lets the loop end again; the handle is freed by the loop's next turn.
  ~LoopHold();
  LoopHold(const LoopHold&) = delete;
  LoopHold& operator=(const LoopHold&) = delete;

 private:
  uv_async_t* handle_;
};

}  // namespace js
