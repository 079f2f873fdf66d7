#include "server/ScriptingSharp/Bridge.h"

#include <string>

#include "server/ScriptingSharp/EventHandler.h"
#include "server/ScriptingSharp/RuntimeBootstrap.h"
#include "zavo/IConfig.h"
#include "zavo/IMultiplayer.h"

namespace bridge {

bool enabled = false;
EventHandler* handler = nullptr;

void Load(zavo::IMultiplayer* multiplayer) {
  const std::string mode = multiplayer->GetConfig().GetString("csharp", "disabled");
  if (mode == "disabled") return;
  enabled = true;
  Register(multiplayer, true);
}

void Register(zavo::IMultiplayer* multiplayer, bool start) {
  // The handler lives as long as the process: the plug-in manager keeps it in
  // its lists until shutdown and events may reach it until then.
  if (handler == nullptr) new EventHandler();
  // Before the runtime starts, so that it is in place when the first event
  // comes, and after every plug-in, so that it hears each event last.
  multiplayer->AddEventHandler(handler);
  if (start) Start();
}

bool Start() {
  BootstrapRuntime(0);
  return true;
}

}  // namespace bridge
