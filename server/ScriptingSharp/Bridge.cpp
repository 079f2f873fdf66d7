#include "server/ScriptingSharp/Bridge.h"

#include <string>

#include "server/ScriptingSharp/RuntimeBootstrap.h"
#include "zavo/IConfig.h"
#include "zavo/IMultiplayer.h"

namespace bridge {

bool enabled = false;

void Load(zavo::IMultiplayer* multiplayer) {
  const std::string mode = multiplayer->GetConfig().GetString("csharp", "disabled");
  if (mode == "disabled") return;
  enabled = true;
  Start();
}

bool Start() {
  BootstrapRuntime(0);
  return true;
}

}  // namespace bridge
