/*
 * Passes each call of the core's loop on to the functions and process-wide objects that do the
 * work; the class itself holds only the network reference. A join spans two methods: PulseJoins
 * writes the world snapshot and queues its packing on a worker, and the first FlushOutgoing after
 * the blob is stored sends the header to those waiting. Both touch the waiting list without a
 * lock, so they must stay on the main thread.
 */
#include "server/network/GameProtocol.h"

#include <string>

#include "server/MainLoop.h"
#include "server/PlayerPool.h"
#include "server/network/JoinQueue.h"
#include "server/network/JoinSnapshot.h"
#include "server/network/MasterServer.h"
#include "server/network/NetSyncThread.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncCache.h"
#include "server/network/Network.h"
#include "server/network/PacketDispatch.h"
#include "server/world/ClientCalls.h"
#include "server/world/EntityRegistry.h"
#include "server/world/GameState.h"
#include "server/world/Player.h"

namespace server {

void GameProtocol::InitializeGameState() { qor::InitializeGameState(qor::WorldState::GetInstance()); }

void GameProtocol::ProcessIncomingPackets() { qor::ProcessIncomingPackets(); }

std::uint16_t GameProtocol::CountLivePlayers() { return qor::EntityRegistry<qor::Player>::Get().Count(); }

void GameProtocol::SendPlayerListChanges() { qor::AsyncHandlers::SendPlayerListChanges(); }

// Blocks until the flush pool has written the snapshot parts, but not for their packing.
void GameProtocol::PulseJoins() { qor::AsyncHandlers::Pulse(); }

void GameProtocol::UpdateWorld() {
  qor::Player::Update();
  qor::ExpirePendingProcedures(qor::g_currentTime);
}

// Headers are queued ahead of the flush so that they need not wait for the next one. Players whose
// blob could not be stored go back to the waiting list for a later PulseJoins.
void GameProtocol::FlushOutgoing() {
  qor::AsyncHandlers::SendStoredJoinHeaders();
  network_.FlushOutgoing();
}

bool GameProtocol::WaitForPackets(std::chrono::steady_clock::time_point deadline, int alsoReadable) {
  // Only the sync thread says when packets come; without it the loop itself
  // takes them from the transport and keeps its pace.
  if (!qor::IsThreadedSyncMode()) return false;
  qor::GetPacketHandOver().WaitForBatch(deadline, alsoReadable);
  // True means only that the wait was done here, not that packets came.
  return true;
}

qor::GameLayer::NetworkCounters GameProtocol::Counters() {
  NetworkCounters counters;
  counters.syncPasses = qor::SyncPassCount();
  counters.joinedFences = GetMainSendBuffer().JoinedFences() + GetSyncSendBuffer().JoinedFences();
  // Without a peer the transport's counters keep their initial values.
  if (const RakNet::RakPeer* peer = qor::GetPeer()) {
    counters.staleSends = peer->StaleSendsDropped();
    const RakNet::SocketTraffic traffic = peer->GetSocketTraffic();
    counters.datagramsIn = traffic.datagramsIn;
    counters.bytesIn = traffic.bytesIn;
    counters.receiveCalls = traffic.receiveCalls;
    counters.acknowledgementsIn = traffic.acknowledgementsIn;
    counters.datagramsOut = traffic.datagramsOut;
    counters.bytesOut = traffic.bytesOut;
    counters.sendCalls = traffic.sendCalls;
    counters.acknowledgementsOut = traffic.acknowledgementsOut;
  }
  counters.relaysShed = qor::SyncRelayShedding().Shed();
  return counters;
}

void GameProtocol::StartNetwork() { network_.Start(); }

void GameProtocol::BroadcastChat(std::string_view text) { qor::GetPlayerPool().Broadcast(std::string(text)); }

void GameProtocol::ShutdownNetwork() {
  // The announcer has its own peer; it must not run into the process's exit.
  qor::StopMasterServer();
  network_.Shutdown();
}

}  // namespace server
