#pragma once
// The run function: server object, signal handler, then the server in one of
// two modes chosen by `enable-nodejs`. Native mode initialises the game state,
// loads the plug-ins, starts the services and the network, runs the main loop
// until SIGINT or SIGTERM and shuts down in order, ending the process with
// status 0. Script mode (the default) registers the JavaScript event handler
// first and runs the same steps inside the embedded JavaScript runtime; the run
// function returns only when that runtime did not start.

#include <atomic>
#include <functional>
#include <ostream>
#include <string_view>

#include "server/MainLoop.h"

namespace qor {

class PluginManager;
class GameLayer;

// The main loops run while set; only BeginShutdown clears it.
extern std::atomic<bool> g_running;
// Set by the shutdown sequence; background watchers stop on it.
extern std::atomic<bool> g_terminated;

void RunServer(PluginManager* manager);

// Begins the ordered shutdown: prints "Shutting down the server..." and then
// clears g_running, the first time; false, and nothing printed, when it had
// begun already. Async-signal-safe (the line is written with write(2), so flush
// buffered output first).
bool BeginShutdown();

// SIGINT and SIGTERM: the first clears g_running (orderly shutdown), a later
// one ends the process at once with status 0. Async-signal-safe.
void HandleSignal(int signal);
void InstallSignalHandlers();

// The main loop with its intervals from the configuration: one iteration, then
// a 1 ms sleep, while g_running is set (not at all when it is already clear).
void RunMainLoop(PluginManager& manager, GameLayer& game, LoopOptions options = {});

// What script mode adds to the shutdown.
struct ShutdownSteps {
  std::string_view farewell = "The server is being terminatetd.";  // the native text, as players know it
  std::function<void()> afterServerShutdown;  // script mode: wait while the scripts delay the shutdown
  std::function<void()> afterClearHandlers;   // script mode: script-side clean-up
};

// The ordered shutdown, everything but the process exit: farewell chat, flush,
// server-shutdown event, the final line, handler lists cleared, network closed,
// download service stopped.
void RunShutdownSequence(PluginManager& manager, GameLayer& game, std::ostream& out,
                         const ShutdownSteps& steps = {});

}  // namespace qor
