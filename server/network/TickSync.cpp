// The two small client packets beside movement: the tick sync (141), which
// the server echoes with its tick count, and the player data relay (153),
// which it forwards unread to the players the sender is streamed to.

#include <cstring>

#include "raknet/BitStreamView.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncCache.h"
#include "server/network/SyncHandlers.h"
#include "server/network/SyncPacketIds.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "server/world/StreamTables.h"

namespace qor {

namespace {

constexpr std::uint16_t kEveryStreamer = 0xFFFF;
constexpr std::size_t kTickAnswerBytes = 9;

std::uint32_t ClientTickValue(const RakNet::Packet& packet) {
  std::uint32_t value = 0;
  if (packet.length >= 5) std::memcpy(&value, packet.data + 1, sizeof value);
  return value;
}

void WriteTickAnswer(RakNet::BitStream& out, std::uint32_t clientValue, std::uint32_t tickCount) {
  out.AddBitsAndReallocate(static_cast<RakNet::BitSize_t>(kTickAnswerBytes * 8));
  out.Write(static_cast<std::uint8_t>(ID_TICK_SYNC));
  out.Write(clientValue);
  out.Write(tickCount);
}

void AnswerToSender(server::OutgoingPacketInfo& record, const RakNet::Packet& packet) {
  record.Set(MEDIUM_PRIORITY, UNRELIABLE, 0, false, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  record.target = RakNet::AddressOrGUID(packet.guid);
}

// Whether the length value after the target and the two carried bytes
// announces no more bits than the packet still holds.
bool LengthFits(const RakNet::Packet& packet) {
  RakNet::BitStreamView in(packet.data + 3, packet.length >= 3 ? packet.length - 3 : 0);
  in.IgnoreBytes(2);
  std::uint16_t n = 0;
  in.Read(n);
  return in.GetNumberOfUnreadBits() >= n;
}

// The received packet with the sender's id in bytes 1 and 2.
server::OutgoingPacketInfo* CopyWithSender(const RakNet::Packet& packet, std::uint16_t senderId) {
  server::OutgoingPacketInfo* record = server::AllocateOutgoingPacket();
  RakNet::BitStream& out = *record->stream;
  out.AddBitsAndReallocate(static_cast<RakNet::BitSize_t>(packet.length * 8));
  std::uint8_t* bytes = out.GetData();
  std::memcpy(bytes, packet.data, packet.length);
  bytes[1] = static_cast<std::uint8_t>(senderId);
  bytes[2] = static_cast<std::uint8_t>(senderId >> 8);
  out.SetWriteOffset(static_cast<RakNet::BitSize_t>(packet.length * 8));
  return record;
}

}  // namespace

void HandleTickSync(RakNet::Packet& packet) {
  if (packet.preHandled != 0 || EntityRegistry<Player>::Get().At(packet.guid.systemIndex) == nullptr) return;
  server::OutgoingPacketInfo* record = server::AllocateOutgoingPacket();
  WriteTickAnswer(*record->stream, ClientTickValue(packet), static_cast<std::uint32_t>(GetTickCount()));
  AnswerToSender(*record, packet);
}

bool AnswerTickSync(RakNet::Packet& packet, std::uint32_t passTime) {
  if (SyncCache::Get(packet.guid.systemIndex).enabled.load(std::memory_order_acquire) == 0) return true;
  server::BroadcastPacketInfo* record = server::AllocateBroadcastPacket();
  WriteTickAnswer(*record->stream, ClientTickValue(packet), passTime - GetTickCountBase());
  AnswerToSender(*record, packet);
  return true;
}

void HandlePlayerDataRelay(RakNet::Packet& packet) {
  const std::uint16_t id = packet.guid.systemIndex;
  Player* sender = EntityRegistry<Player>::Get().At(id);
  if (sender == nullptr || packet.length == 0) return;
  std::uint16_t target = kEveryStreamer;
  if (packet.length >= 3) target = static_cast<std::uint16_t>(packet.data[1] | packet.data[2] << 8);

  if (target == kEveryStreamer) {
    if (!LengthFits(packet)) return;
    // A relay the player data relay needs at least its header for: without
    // bytes 1 and 2 there is nowhere to put the sender's id.
    if (packet.length < 3) return;
    StreamRow* row = sender->GetStreamRow();
    const std::size_t count = row != nullptr ? row->players.size() : 0;
    if (count == 0) return;  // streams nobody: nobody to send to
    server::OutgoingPacketInfo* record = CopyWithSender(packet, id);
    record->Set(HIGH_PRIORITY, UNRELIABLE, 0, false, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    auto* receivers = reinterpret_cast<std::uint16_t*>(AllocateSendBuffer(count * sizeof(std::uint16_t)));
    std::memcpy(receivers, row->players.data(), count * sizeof(std::uint16_t));
    record->recipients = receivers;
    record->recipientCount = static_cast<std::int32_t>(count);
    return;
  }

  Player* receiver = EntityRegistry<Player>::Get().At(target);
  if (receiver == nullptr || receiver->IsIdStreamed(id) == 0 || !LengthFits(packet)) return;
  server::OutgoingPacketInfo* record = CopyWithSender(packet, id);
  record->Set(HIGH_PRIORITY, UNRELIABLE, 0, false, receiver->GetAddress());
}

}  // namespace qor
