#include "server/scripting/EventHandler.h"

#include <uv.h>
#include <v8.h>

#include "server/scripting/Runtime.h"

namespace js {

EventHandler& EventHandler::GetInstance() {
  static EventHandler* instance = new EventHandler();  // lives until the process ends
  return *instance;
}

void EventHandler::OnTick() {
  if (isolate_ == nullptr) {
    isolate_ = CurrentIsolate();
    loop_ = uv_default_loop();
  }
  // The loop's callbacks open scopes of their own; nothing may land in ours.
  v8::SealHandleScope seal(isolate_);
  uv_run(loop_, UV_RUN_NOWAIT);
}

}  // namespace js
