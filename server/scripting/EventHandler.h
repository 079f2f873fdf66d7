#pragma once
// The JavaScript event handler: the one handler bundle through which server
// events reach the scripts. Script mode registers it before any other handler,
// so scripts see every event first. Its tick turns the runtime's event loop
// once without waiting, so script timers and I/O callbacks run between the
// main loop's iterations.

#include "zavo/IEventHandler.h"

struct uv_loop_s;
namespace v8 {
class Isolate;
}

namespace js {

class EventHandler final : public zavo::IEventHandler, public zavo::ITickHandler {
 public:
  // The process-wide instance, created on first use.
  static EventHandler& GetInstance();

  zavo::ITickHandler* GetTickHandler() override { return this; }

  void OnTick() override;

 private:
  EventHandler() = default;

  v8::Isolate* isolate_ = nullptr;  // both taken on the first tick
  uv_loop_s* loop_ = nullptr;
};

}  // namespace js
