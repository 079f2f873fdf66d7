#include "server/CSharpBridge.h"

#include <string>

#include "server/PluginManager.h"
#include "zavo/IConfig.h"

namespace bridge {

void Load(qor::PluginManager* manager) {
  const std::string mode = manager->GetConfig().GetString("csharp", "disabled");
  if (mode == "disabled") return;
  // The managed runtime is started here once the bridge is part of the server.
}

}  // namespace bridge
