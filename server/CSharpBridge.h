#pragma once
// Start of C# scripting, at the end of plug-in loading, so that the C# event
// handlers come after every native plug-in.

namespace qor {
class PluginManager;
}

namespace bridge {

// Reads the `csharp` setting (default "disabled"). Any other value asks for
// the managed runtime, which this server build does not host yet.
void Load(qor::PluginManager* manager);

}  // namespace bridge
