#pragma once
// The game protocol behind the core's run function: the received packets,
// the per-iteration world step, the flush and the network's start and end.

#include <string_view>

#include "server/GameLayer.h"

namespace server {

class Network;

class GameProtocol final : public qor::GameLayer {
 public:
  explicit GameProtocol(Network& network) : network_(network) {}

  void InitializeGameState() override;
  void ProcessIncomingPackets() override;
  std::uint16_t CountLivePlayers() override;
  void SendPlayerListChanges() override;
  void PulseJoins() override;
  void UpdateWorld() override;
  void FlushOutgoing() override;
  bool WaitForPackets(std::chrono::steady_clock::time_point deadline, int alsoReadable) override;
  NetworkCounters Counters() override;
  void StartNetwork() override;
  void BroadcastChat(std::string_view text) override;
  void ShutdownNetwork() override;

 private:
  Network& network_;
};

}  // namespace server
