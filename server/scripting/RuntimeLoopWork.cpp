#include "server/scripting/RuntimeLoopWork.h"

#include <poll.h>

namespace js {

qor::LoopOptions::RuntimeWork RuntimeLoopWork(uv_loop_t* loop, std::uint64_t now) {
  // Not alive: a turn would run nothing of the loop's (and its descriptor
  // may stay readable, since nothing takes what waits there).
  if (!uv_loop_alive(loop)) return {now + kPlatformTasksPeriodMs, -1};
  const int fd = uv_backend_fd(loop);
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 0) > 0) return {now, fd};
  // The loop measures its timers against the time of its last turn.
  uv_update_time(loop);
  const int timeout = uv_backend_timeout(loop);  // 0: work waits, -1: no timer
  return {timeout < 0 ? qor::LoopOptions::kNever : now + static_cast<std::uint64_t>(timeout), fd};
}

LoopHold::LoopHold(uv_loop_t* loop) : handle_(new uv_async_t) {
  // Never sent: an active, referenced handle is all it is for.
  uv_async_init(loop, handle_, nullptr);
}

LoopHold::~LoopHold() {
  uv_close(reinterpret_cast<uv_handle_t*>(handle_),
           [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
}

}  // namespace js
