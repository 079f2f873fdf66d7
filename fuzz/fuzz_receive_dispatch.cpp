// The main thread's end of the receive path: batches of received packets as
// the transport (or the sync thread) hands them over, worked through by
// ReceivedBatches and each packet given to HandlePacket: connection notices,
// disconnections of joined players and of strangers, the address query, game
// messages and bytes nobody handles, from any slot (65535 included). The
// input also makes handlers throw, as a plug-in's may, and hands over more
// batches between the calls. Whatever happens, every packet is handled once,
// in arrival order, and given back once, after it was handled; a batch goes
// back in one call unless a throw split it.

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "FuzzInput.h"
#include "GameServer.h"
#include "raknet/GameMessage.h"
#include "raknet/MessageIdentifiers.h"
#include "server/network/PacketDispatch.h"
#include "server/network/ReceivedBatches.h"
#include "server/network/SyncPacketIds.h"

namespace {

constexpr std::uint8_t kFirstBytes[] = {
    ID_NEW_INCOMING_CONNECTION, ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST, ID_CONNECTION_BANNED,
    ID_ADVERTISE_SYSTEM,        qor::ID_GAME_MESSAGE,         qor::ID_PLAYER_SYNC, qor::ID_VOICE_DATA};

struct Thrown {};

struct Received {
  RakNet::Packet packet;
  std::vector<unsigned char> bytes;
  bool throws = false;
  int handled = 0;
  int givenBack = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::GameServer& server = fuzz::GameServer::Get();
  server.JoinPlayers();
  fuzz::Input in(data, size);

  // Deliveries of batches; each packet knows its place in arrival order.
  std::deque<Received> packets;  // stable addresses
  std::vector<std::vector<qor::PacketBatch>> deliveries;
  while (!in.Empty() && packets.size() < 4096) {
    std::vector<qor::PacketBatch>& delivery = deliveries.emplace_back();
    const int batches = in.Byte() % 4 + 1;
    for (int b = 0; b < batches && !in.Empty(); ++b) {
      qor::PacketBatch& batch = delivery.emplace_back();
      const int count = in.Byte() % 8;
      for (int p = 0; p < count && !in.Empty(); ++p) {
        Received& r = packets.emplace_back();
        const std::uint8_t slotPick = in.Byte();
        const std::uint16_t slot = slotPick % (fuzz::kSlots + 1) == fuzz::kSlots ? 0xFFFF : slotPick % fuzz::kSlots;
        const std::uint8_t pick = in.Byte();
        r.throws = (pick & 0x80) != 0;
        const std::span<const std::uint8_t> rest = in.Block();
        if ((pick & 0x40) == 0) r.bytes.push_back(kFirstBytes[pick % std::size(kFirstBytes)]);
        r.bytes.insert(r.bytes.end(), rest.begin(), rest.end());
        r.packet.data = r.bytes.empty() ? nullptr : r.bytes.data();
        r.packet.length = static_cast<std::uint32_t>(r.bytes.size());
        r.packet.bitSize = r.packet.length * 8;
        r.packet.systemAddress = slot == 0xFFFF ? RakNet::UNASSIGNED_SYSTEM_ADDRESS : server.AddressOf(slot);
        r.packet.systemAddress.systemIndex = slot;
        r.packet.guid.systemIndex = slot;
        batch.push_back(&r.packet);
      }
    }
  }

  std::unordered_map<const RakNet::Packet*, Received*> owners;
  for (Received& r : packets) owners.emplace(&r.packet, &r);
  auto owner = [&](const RakNet::Packet* p) -> Received& {
    const auto found = owners.find(p);
    Check(found != owners.end());
    return *found->second;
  };
  std::vector<const RakNet::Packet*> order;
  auto handle = [&](RakNet::Packet& p) {
    Received& r = owner(&p);
    Check(r.handled == 0);
    ++r.handled;
    order.push_back(&p);
    qor::HandlePacket(p);
    if (r.throws) throw Thrown{};
  };
  auto giveBack = [&](RakNet::Packet** list, unsigned count) {
    Check(count > 0);
    for (unsigned i = 0; i < count; ++i) {
      Received& r = owner(list[i]);
      Check(r.handled == 1 && r.givenBack == 0);
      ++r.givenBack;
    }
  };

  qor::ReceivedBatches received;
  std::size_t next = 0;
  for (;;) {
    if (next < deliveries.size()) {
      std::vector<qor::PacketBatch>& delivery = deliveries[next++];
      if (received.List().empty())
        received.List().swap(delivery);
      else
        received.Add(delivery);
    }
    try {
      received.Process(handle, giveBack);
      if (next == deliveries.size()) break;
    } catch (const Thrown&) {
    }
  }

  // Everything handled once in arrival order and given back once.
  Check(order.size() == packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    Check(order[i] == &packets[i].packet);
    Check(packets[i].givenBack == 1);
  }
  server.Reset();
  return 0;
}
