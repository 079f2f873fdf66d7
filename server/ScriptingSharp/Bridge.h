#pragma once
// Start of C# scripting at the end of plug-in loading: the `csharp` setting
// decides, and anything but "disabled" registers the C# event handler after
// every other handler and then starts the managed runtime in-process.

namespace zavo {
class IMultiplayer;
}

namespace bridge {

class EventHandler;

// Set once by Load when the setting enables C# scripting.
extern bool enabled;
// The one C# event handler; created by the first Register, never destroyed.
extern EventHandler* handler;

// Reads `csharp` (default "disabled", compared byte for byte); any other
// value enables C# scripting, registers the handler and starts the runtime.
void Load(zavo::IMultiplayer* multiplayer);

// Registers the C# event handler (creating it first) and, with `start`, then
// starts the runtime.
void Register(zavo::IMultiplayer* multiplayer, bool start);

// Starts the managed runtime; its failures are reported on the console and
// the server goes on without C# scripting (its events are then not forwarded).
bool Start();

}  // namespace bridge
