// The game messages clients send, as the receive path hands them to the
// handler table: each input is a little program of (sender slot, message,
// payload) steps against a server with four joined players (slots 0-3), two
// slots without one (4-5), a vehicle, a ped, a checkpoint and a colshape.
// The argument reader, the text readers and every handler's reads see the
// payloads; the players are made anew for each input.

#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "raknet/GameMessage.h"
#include "server/network/MessageHandlers.h"
#include "server/network/SendQueues.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/EntityCreation.h"
#include "server/world/EntityRegistry.h"
#include "server/world/GameState.h"
#include "server/world/Ped.h"
#include "server/world/Player.h"
#include "server/world/PlayerPeer.h"
#include "server/world/Vehicle.h"
#include "tests/server/network/CountingSink.h"

namespace {

constexpr std::uint16_t kClientMessages[] = {3, 56, 16, 17, 22, 57, 35, 108, 111, 21, 5, 113, 114, 112, 118, 122, 20, 116};
constexpr std::uint16_t kPlayers = 4;
constexpr std::uint16_t kSlots = 6;

// Slot i is 127.0.0.(i + 1); closes and bans go nowhere.
class Peer final : public qor::PlayerPeer {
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

void ReleasePlayers() {
  std::vector<std::uint16_t> ids;
  qor::EntityRegistry<qor::Player>::Get().ForEach([&](qor::Player* p) { ids.push_back(p->GetId()); });
  for (std::uint16_t id : ids) qor::EntityRegistry<qor::Player>::Get().Release(id);
}

struct Server {
  Server() : sink(8192) {
    qor::InitializeGameState(qor::WorldState::GetInstance());
    server::ReserveSendPath(server::SendPathSettings{}, &sink);
    qor::SetPlayerPeer(&peer);
    qor::CreateEntity<qor::Vehicle>(0xB779A091u, _vector3<float>{1, 2, 3}, _vector3<float>{}, std::string("FUZZ"),
                                    std::uint8_t{255}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, 0u, 0u, 0u);
    qor::CreateEntity<qor::Ped>(0x9C9EFFD8u, _vector3<float>{4, 5, 6}, true, false, false, 0.0f, false, 0u);
    qor::CreateEntity<qor::Checkpoint>(1u, _vector3<float>{}, _vector3<float>{}, 0u, std::uint8_t{1}, 1.0f, 0u);
    qor::CreateEntity<qor::Colshape>(0u, qor::ColshapeShape::Sphere(0, 0, 0, 5));
  }
  nettest::CountingSink sink;
  Peer peer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  for (std::uint16_t id = 0; id < kPlayers; ++id) {
    qor::CreateEntity<qor::Player>(id, std::string("fuzz"), std::string("club"), std::string("serial"),
                                   std::uint64_t{id}, server.peer.GetSystemAddressFromIndex(id).ToString(false),
                                   std::uint16_t{0}, false, std::uint8_t{0});
  }
  fuzz::Input in(data, size);
  while (!in.Empty()) {
    const std::uint16_t sender = in.Byte() % kSlots;
    const std::uint8_t pick = in.Byte();
    const std::uint16_t id = pick < 0xF0 ? kClientMessages[pick % std::size(kClientMessages)] : in.U16();
    const std::span<const std::uint8_t> payload = in.Block();
    std::vector<unsigned char> bytes = {qor::ID_GAME_MESSAGE, static_cast<unsigned char>(id & 0xFF),
                                        static_cast<unsigned char>(id >> 8)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    RakNet::Packet packet{};
    packet.data = bytes.data();
    packet.length = static_cast<unsigned>(bytes.size());
    packet.guid.systemIndex = sender;
    packet.systemAddress = server.peer.GetSystemAddressFromIndex(sender);
    server::DispatchGameMessage(server::GetMessageHandlers(), packet);
  }
  server::FlushOutgoing();
  ReleasePlayers();
  return 0;
}
