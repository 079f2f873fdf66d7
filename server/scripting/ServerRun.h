#pragma once
// Script mode's server run, inside the runtime's callback: the script globals
// `__setupQOR`, `__setupAB` and `x`, the bootstrap check, the wait until the
// scripts report that they are initialised, the plug-ins, services and
// network, the main loop (platform tasks drained before each tick, the world
// stepped every third iteration) and the ordered shutdown, which waits while
// the scripts delay it. Ends the process with status 0.

namespace v8 {
class Isolate;
}
namespace node {
class MultiIsolatePlatform;
}

namespace js {

[[noreturn]] void RunServer(v8::Isolate* isolate, node::MultiIsolatePlatform* platform);

// Plug-ins (and with them C# scripting), the client-package services and the
// network, in this order.
void StartServices();

// Script-side clean-up at shutdown, after the handler lists are cleared.
void ClearEventStore();
void ReleaseScriptObjects(v8::Isolate* isolate);

}  // namespace js
