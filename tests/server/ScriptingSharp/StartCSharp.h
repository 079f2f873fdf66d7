#pragma once
// C# scripting started inside a test or benchmark process the way the server
// starts it after loading its plug-ins.

#include <filesystem>
#include <functional>

#include "server/PluginManager.h"
#include "server/ScriptingSharp/Bridge.h"

namespace bridgetest {

// Registers the C# handler with the server's plug-in manager (after the
// handlers already there) and starts the runtime in `dir`, a server directory
// whose dotnet/ folder is laid out; `registered` runs between the two.
inline void StartCSharpIn(const std::filesystem::path& dir, const std::function<void()>& registered = {}) {
  bridge::enabled = true;
  bridge::Register(qor::PluginManager::GetInstance(), false);
  if (registered) registered();
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  bridge::Start();
  std::filesystem::current_path(previous);
}

}  // namespace bridgetest
