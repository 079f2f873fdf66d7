#pragma once
// The run function: server object, signal handler, then the server in one of
// two modes chosen by `enable-nodejs`. Native mode initialises the game state,
// loads the plug-ins, starts the services and the network, runs the main loop
// until SIGINT or SIGTERM and shuts down in order, ending the process with
// status 0. It returns only when the server could not run (JavaScript mode
// without a JavaScript runtime).

#include <atomic>
#include <ostream>

namespace qor {

class PluginManager;
class GameLayer;

// The main loops run while set; only the signal handler clears it.
extern std::atomic<bool> g_running;
// Set by the shutdown sequence; background watchers stop on it.
extern std::atomic<bool> g_terminated;

void RunServer(PluginManager* manager);

// SIGINT and SIGTERM: the first clears g_running (orderly shutdown), a later
// one ends the process at once with status 0. Async-signal-safe.
void HandleSignal(int signal);
void InstallSignalHandlers();

// The ordered shutdown, everything but the process exit: farewell chat, flush,
// server-shutdown event, the final line, handler lists cleared, network closed.
void RunShutdownSequence(PluginManager& manager, GameLayer& game, std::ostream& out);

}  // namespace qor
