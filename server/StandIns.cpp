#include "server/StandIns.h"

#include "server/MainLoop.h"
#include "server/common/Console.h"
#include "server/resources/ResourcesUpdated.h"
#include "server/world/ClientCalls.h"
#include "server/world/GameState.h"

namespace qor::standin {

MasterServer& MasterServer::GetInstance() {
  static MasterServer instance;
  return instance;
}

void ScriptRuntime::Run(std::ostream& out) {
  out << console::kError
      << "This server build has no JavaScript runtime: set \"enable-nodejs\" to false in the configuration file "
         "to run it with native plug-ins only.\n"
      << std::flush;
}

void Game::InitializeGameState() { qor::InitializeGameState(WorldState::GetInstance()); }

void Game::UpdateWorld() { ExpirePendingProcedures(g_currentTime); }

}  // namespace qor::standin

namespace qor {

// No player can connect yet, so there is no one to tell of a rescan.
void SendResourcesUpdated() {}

}  // namespace qor
