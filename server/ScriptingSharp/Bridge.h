#pragma once
// Start of C# scripting at the end of plug-in loading: the `csharp` setting
// decides, and anything but "disabled" starts the managed runtime in-process.

namespace zavo {
class IMultiplayer;
}

namespace bridge {

// Set once by Load when the setting enables C# scripting.
extern bool enabled;

// Reads `csharp` (default "disabled", compared byte for byte); any other
// value enables C# scripting and starts the runtime.
void Load(zavo::IMultiplayer* multiplayer);

// Starts the managed runtime; its failures are reported on the console and
// the server goes on without C# scripting.
bool Start();

}  // namespace bridge
