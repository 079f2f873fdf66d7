#pragma once
// Stand-ins for the subsystems the core drives but that are not part of the
// server yet: the network object, the master-list announcer, the JavaScript
// runtime and the resources-updated broadcast (qor::SendResourcesUpdated, in
// StandIns.cpp). Each has the operations the core calls on the real one, so
// replacing it touches only its callers' includes. None of them pretends to work: without a network no client can
// connect, so there is nothing to send, download or announce.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "server/GameLayer.h"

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

// The JavaScript runtime host: reports that it is missing.
class ScriptRuntime {
 public:
  static void Run(std::ostream& out);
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
  void PulseJoins() override {}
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
