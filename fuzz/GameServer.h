#pragma once
// A server for the targets that feed received packets to the main thread's
// handlers: the game state with the client message handlers registered, the
// send path on a counting transport, a peer whose slot i is 127.0.0.(i + 1),
// and a vehicle, a ped, a checkpoint and a colshape. Slots 0-3 hold joined
// players at the start of every input. They stay from one input to the next
// (removing a player sweeps the whole vehicle table, which would make every
// input slow); whoever else an input made join, its join queues and its
// per-connection state are cleared after it.

#include <cstdint>
#include <iostream>
#include <string>

#include "server/network/ClientMessages.h"
#include "server/network/JoinQueue.h"
#include "server/network/SendQueues.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/EntityCreation.h"
#include "server/world/EntityRegistry.h"
#include "server/world/GameState.h"
#include "server/world/Ped.h"
#include "server/world/StreamTables.h"
#include "server/world/Player.h"
#include "server/world/PlayerPeer.h"
#include "server/world/Vehicle.h"
#include "tests/server/network/CountingSink.h"

namespace fuzz {

constexpr std::uint16_t kJoinedPlayers = 4;
constexpr std::uint16_t kSlots = 6;  // 4 and 5 are connections without a player

// Closes and bans go nowhere.
class LoopbackPeer final : public qor::PlayerPeer {
 public:
  RakNet::SystemAddress GetSystemAddressFromIndex(unsigned index) const override {
    RakNet::SystemAddress address(("127.0.0." + std::to_string(index + 1)).c_str(),
                                  static_cast<std::uint16_t>(40000 + index));
    address.systemIndex = static_cast<RakNet::SystemIndex>(index);
    return address;
  }
  void CloseConnection(const RakNet::AddressOrGUID&, bool, std::uint8_t, PacketPriority) override {}
  void AddToBanList(const char*, std::uint32_t) override {}
  int GetLastPing(const RakNet::AddressOrGUID&) const override { return 10; }
  float GetPacketLossLastSecond(const RakNet::SystemAddress&) const override { return 0; }
  int GetMTUSize(const RakNet::SystemAddress&) const override { return 1400; }
};

class GameServer {
 public:
  static GameServer& Get() {
    static GameServer* server = new GameServer();
    return *server;
  }

  RakNet::SystemAddress AddressOf(std::uint16_t slot) const { return peer_.GetSystemAddressFromIndex(slot); }

  // Joins a player in each of slots 0-3 that has none (an input may have
  // disconnected him).
  void JoinPlayers() {
    for (std::uint16_t id = 0; id < kJoinedPlayers; ++id) {
      if (qor::EntityRegistry<qor::Player>::Get().At(id) != nullptr) continue;
      qor::CreateEntity<qor::Player>(id, std::string("fuzz"), std::string("club"), std::string("serial"),
                                     std::uint64_t{id}, AddressOf(id).ToString(false), std::uint16_t{0}, false,
                                     std::uint8_t{0});
    }
  }

  // Sends what the input queued and forgets the players it made join and
  // every connection's state.
  void Reset() {
    server::FlushOutgoing();
    for (std::uint16_t slot = kJoinedPlayers; slot < kSlots; ++slot) {
      if (qor::EntityRegistry<qor::Player>::Get().At(slot) != nullptr)
        qor::EntityRegistry<qor::Player>::Get().Release(slot);
    }
    for (std::uint16_t slot = 0; slot < kSlots; ++slot) qor::ForgetConnection(slot);
    qor::ForgetConnection(0xFFFF);
    qor::AsyncHandlers::waitingPlayers.clear();
    qor::AsyncHandlers::playerListChanges.clear();
  }

 private:
  GameServer() : sink_(8192) {
    std::cout.setstate(std::ios::badbit);  // connection lines are not what is fuzzed
    qor::InitializeGameState(qor::WorldState::GetInstance());
    // Without the vehicles' streamed-by table a player's removal does not
    // sweep 65,536 vehicle slots, which under coverage instrumentation would
    // cost more than a whole input; no message handler reads the table.
    qor::SetVehicleStreamedByTable(nullptr);
    server::ReserveSendPath(server::SendPathSettings{}, &sink_);
    qor::SetPlayerPeer(&peer_);
    using zavo::_vector3;
    qor::CreateEntity<qor::Vehicle>(0xB779A091u, _vector3<float>{1, 2, 3}, _vector3<float>{}, std::string("FUZZ"),
                                    std::uint8_t{255}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, 0u, 0u, 0u);
    qor::CreateEntity<qor::Ped>(0x9C9EFFD8u, _vector3<float>{4, 5, 6}, true, false, false, 0.0f, false, 0u);
    qor::CreateEntity<qor::Checkpoint>(1u, _vector3<float>{}, _vector3<float>{}, 0u, std::uint8_t{1}, 1.0f, 0u);
    qor::CreateEntity<qor::Colshape>(0u, qor::ColshapeShape::Sphere(0, 0, 0, 5));
  }

  nettest::CountingSink sink_;
  LoopbackPeer peer_;
};

}  // namespace fuzz
