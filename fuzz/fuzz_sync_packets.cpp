// The sync packets as clients send them: on foot (138), tick (141),
// passenger (142), driver (144), unoccupied vehicle (146), ped (147), voice
// (152) and data relay (153), from joined players and strangers, through the
// network sync thread's pre-handling (threaded mode) or straight to the main
// thread's handlers, and the block readers on their own. Whatever the bytes,
// nothing is read or written out of bounds, no stored block grows past its
// capacity, and the relays queue only what fits.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzInput.h"
#include "GameServer.h"
#include "raknet/BitStreamView.h"
#include "server/network/NetSyncThread.h"
#include "server/network/PacketDispatch.h"
#include "server/network/SyncCache.h"
#include "server/network/SyncPacketIds.h"
#include "server/network/SyncReaders.h"

namespace {

constexpr std::uint8_t kFirstBytes[] = {qor::ID_PLAYER_SYNC,    qor::ID_TICK_SYNC, qor::ID_PASSENGER_SYNC,
                                        qor::ID_VEHICLE_SYNC,   qor::ID_UNOCCUPIED_VEHICLE_SYNC,
                                        qor::ID_PED_SYNC,       qor::ID_VOICE_DATA, qor::ID_PLAYER_DATA_RELAY};

void Check(bool ok) {
  if (!ok) std::abort();
}

template <std::size_t N>
void CheckBlock(const qor::ByteBlock<N>& block) {
  Check(block.length <= N);
}

void CheckBlocks(const qor::OnFootBlocks& blocks) {
  for (const auto& b : blocks.blocks) CheckBlock(b);
  for (const auto& b : blocks.maskBlocks) CheckBlock(b);
}

// The world the handlers see: players 0-3 stream each other, player 0
// controls the ped, player 1 the vehicle; voice goes from 0 to 1 and 2.
void PrepareWorld(fuzz::GameServer& server) {
  static bool prepared = false;
  server.JoinPlayers();
  if (prepared) return;
  prepared = true;
  qor::StreamTables& tables = *qor::GetStreamTables();
  for (std::uint16_t a = 0; a < fuzz::kJoinedPlayers; ++a) {
    for (std::uint16_t b = 0; b < fuzz::kJoinedPlayers; ++b) {
      if (a == b) continue;
      tables.Row(a)->players.push_back(b);
      tables.Row(a)->streamed[b] = 1;
      tables.Row(a)->syncDivider[b] = b % 3;
    }
  }
  auto& players = qor::EntityRegistry<qor::Player>::Get();
  if (qor::Ped* ped = qor::EntityRegistry<qor::Ped>::Get().At(0)) ped->SetController(players.At(0), 1);
  if (qor::Vehicle* vehicle = qor::EntityRegistry<qor::Vehicle>::Get().At(0)) vehicle->SetController(players.At(1), 1);
  players.At(0)->EnableVoiceTo(players.At(1));
  players.At(0)->EnableVoiceTo(players.At(2));
}

void FuzzReaders(std::span<const std::uint8_t> bytes, std::uint16_t flags) {
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  qor::VehicleStateParts parts;
  qor::VehicleSyncData data;
  qor::VehicleSyncExtras extras;
  RakNet::BitStreamView in(copy.data(), static_cast<unsigned>(copy.size()));
  qor::ReadVehicleSyncState(parts, data, extras, in, flags);
  Check(extras.ListCount() <= qor::VehicleSyncExtras::kMaxListValues);
  Check((extras.listMask >> 50 & 0xF) <= 10);
  CheckBlock(parts.towing);
  qor::DecodeTrailerId(parts.towing);
  RakNet::BitStreamView again(copy.data(), static_cast<unsigned>(copy.size()));
  qor::OnFootBlocks blocks;
  qor::ReadOnFootMaskBlocks(blocks, again);
  CheckBlocks(blocks);
  qor::PedSyncData ped;
  qor::ReadPedSyncData(ped, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::GameServer& server = fuzz::GameServer::Get();
  PrepareWorld(server);
  fuzz::Input in(data, size);

  const std::uint8_t mode = in.Byte();
  if (mode & 0x80) {
    const std::uint16_t flags = in.U16();
    FuzzReaders(in.Rest(), flags);
    return 0;
  }
  const bool threaded = (mode & 1) != 0;
  int packets = 0;
  while (!in.Empty() && packets++ < 64) {
    const std::uint8_t slotPick = in.Byte();
    const std::uint16_t slot = slotPick % (fuzz::kSlots + 1) == fuzz::kSlots ? 0xFFFF : slotPick % fuzz::kSlots;
    const std::uint8_t pick = in.Byte();
    const std::span<const std::uint8_t> rest = in.Block();
    std::vector<unsigned char> bytes;
    if ((pick & 0x40) == 0) bytes.push_back(kFirstBytes[pick % std::size(kFirstBytes)]);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    RakNet::Packet packet{};
    packet.data = bytes.empty() ? nullptr : bytes.data();
    packet.length = static_cast<std::uint32_t>(bytes.size());
    packet.bitSize = packet.length * 8;
    packet.systemAddress = slot == 0xFFFF ? RakNet::UNASSIGNED_SYSTEM_ADDRESS : server.AddressOf(slot);
    packet.systemAddress.systemIndex = slot;
    packet.guid.systemIndex = slot;
    packet.preHandled = threaded ? qor::PreHandlePacket(packet, 1000) : 0;
    qor::HandlePacket(packet);
  }
  for (std::uint16_t id = 0; id < fuzz::kSlots; ++id) {
    if (qor::Player* p = qor::EntityRegistry<qor::Player>::Get().At(id)) CheckBlocks(p->SyncBlocks());
  }
  if (qor::Ped* ped = qor::EntityRegistry<qor::Ped>::Get().At(0)) CheckBlocks(ped->SyncBlocks());
  if (qor::Vehicle* v = qor::EntityRegistry<qor::Vehicle>::Get().At(0)) {
    Check(v->SyncExtras().ListCount() <= qor::VehicleSyncExtras::kMaxListValues);
    CheckBlock(v->StateParts().towing);
  }
  for (int i = 0; i < 4; ++i) qor::FlushSyncSlots(fuzz::kSlots);
  server::FlushBroadcast();
  server.Reset();
  return 0;
}
