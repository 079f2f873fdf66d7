#pragma once
// Script mode's server run, inside the runtime's callback: the script globals
// `__setupQOR`, `__setupAB`, `x` and `__reportError`, the bootstrap check, the
// wait until the scripts report that they are initialised (or have filled
// their heap), the plug-ins, services and network, the main loop (platform
// tasks drained before each tick, the world stepped every third iteration)
// and the ordered shutdown, which waits while the scripts delay it. Ends the
// process with status 0, or the code a package passed to process.exit (which
// starts that shutdown).

#include "server/RunServer.h"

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

// Script mode's additions to the ordered shutdown: the farewell chat "The
// server is being terminated.", the wait (event-loop turns) while
// qor.events.delayShutdown is true, and the script-side clean-up.
qor::ShutdownSteps ScriptShutdownSteps(v8::Isolate* isolate);

// The ordered shutdown for scripts that can no longer run (their heap is
// exhausted): "Shutting down the server..." unless the shutdown had begun,
// then its native steps only, the scripts' event handler taken out first (no
// serverShutdown listeners, no delayShutdown wait): the players' farewell,
// the plug-ins' shutdown, the end line and the network closed, which
// disconnects the players. Ends the process with `status` without returning
// to the scripts.
[[noreturn]] void ShutDownWithoutScripts(int status);

// Script-side clean-up at shutdown, after the handler lists are cleared.
void ClearEventStore();
void ReleaseScriptObjects(v8::Isolate* isolate);

}  // namespace js
