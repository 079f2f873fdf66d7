#include "server/StandIns.h"

#include "raknet/RakPeer.h"
#include "server/MainLoop.h"
#include "server/network/JoinQueue.h"
#include "server/world/ClientCalls.h"
#include "server/world/GameState.h"

namespace qor {

RakNet::RakPeer* GetPeer() {
  static RakNet::RakPeer* peer = new RakNet::RakPeer();  // never started, never destroyed
  return peer;
}

std::uint32_t GetTickCount() { return 0; }

void SetSyncCompressionEnabled(bool) {}

}  // namespace qor

namespace qor::standin {

MasterServer& MasterServer::GetInstance() {
  static MasterServer instance;
  return instance;
}

void Game::InitializeGameState() { qor::InitializeGameState(WorldState::GetInstance()); }

void Game::PulseJoins() {
  // The join snapshot is not built yet: the joined players wait for nothing.
  AsyncHandlers::waitingPlayers.clear();
}

void Game::UpdateWorld() { ExpirePendingProcedures(g_currentTime); }

}  // namespace qor::standin
