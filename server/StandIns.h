#pragma once
// Stand-ins for the subsystems the core drives but that are not part of the
// server yet: the network object, the master-list announcer, and the
// network's peer, tick count and sync-compression switch that scripts and the
// connection handshake reach. Each has the operations the core calls on the real one, so replacing
// it touches only its callers' includes. None of them pretends to work: without a network no client can
// connect, so there is nothing to send, download or announce.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "server/GameLayer.h"

namespace RakNet {
class RakPeer;
}

namespace qor {

// The network's transport peer: here one that is never started, so the limits
// scripts set on it are kept and nothing else happens.
RakNet::RakPeer* GetPeer();
// The network tick count in milliseconds (no network thread counts yet: 0).
std::uint32_t GetTickCount();
// The sync compression switch (nothing is relayed yet, so it changes nothing).
void SetSyncCompressionEnabled(bool enabled);

}  // namespace qor

namespace qor::standin {

// The game protocol's network object: binds no socket, sends nothing.
class Network {
 public:
  void Start() {}
  void FlushOutgoing() {}
  void Shutdown() {}
};

// The master-list announcer; a real one starts announcing when `announce` is on.
class MasterServer {
 public:
  static MasterServer& GetInstance();
};

// The world and game-protocol steps: the real world state, but no players
// and no packets.
class Game final : public GameLayer {
 public:
  explicit Game(Network& network) : network_(network) {}

  // The world state, the per-player tables and the maps.
  void InitializeGameState() override;
  void ProcessIncomingPackets() override {}
  std::uint16_t CountLivePlayers() override { return 0; }
  void SendPlayerListChanges() override {}
  // Empties the join queue (the join snapshot comes later).
  void PulseJoins() override;
  // Expiry of unanswered procedure calls (no player can connect yet, so
  // there is nothing to stream).
  void UpdateWorld() override;
  void FlushOutgoing() override { network_.FlushOutgoing(); }
  void StartNetwork() override { network_.Start(); }
  void BroadcastChat(std::string_view text) override {}
  void ShutdownNetwork() override { network_.Shutdown(); }

 private:
  Network& network_;
};

}  // namespace qor::standin
