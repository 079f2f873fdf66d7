// Voice data (152): forwarded unread to the sender's voice targets, by the
// network sync thread from its copy of the targets in the threaded sync
// mode, else by the main thread. Streams come from a pool of their own.

#include <cstring>
#include <mutex>

#include "server/network/SendQueues.h"
#include "server/network/SyncCache.h"
#include "server/network/SyncHandlers.h"
#include "server/network/SyncRelays.h"
#include "server/network/VoiceBitStreamAllocator.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"

namespace qor {

namespace {

VoiceBitStreamAllocator& VoiceStreams() {
  static VoiceBitStreamAllocator* pool = new VoiceBitStreamAllocator();  // outlives every record
  return *pool;
}

// 152, the sender's id, then the packet after its first byte.
void WriteVoiceMessage(RakNet::BitStream& out, const RakNet::Packet& packet, std::uint16_t senderId) {
  const std::size_t length = packet.length + 2;
  out.AddBitsAndReallocate(static_cast<RakNet::BitSize_t>(length * 8));
  BuildRelayedMessage(packet, senderId, nullptr, out.GetData());
  out.SetWriteOffset(static_cast<RakNet::BitSize_t>(length * 8));
}

void SetVoiceDelivery(server::OutgoingPacketInfo& record, std::uint16_t senderId, std::uint16_t* targets,
                      std::size_t count) {
  record.Set(HIGH_PRIORITY, UNRELIABLE_SEQUENCED, SyncRelayChannel(senderId), false, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  record.recipients = targets;
  record.recipientCount = static_cast<std::int32_t>(count);
}

}  // namespace

void RefreshSyncVoiceTargets(std::uint16_t playerId) {
  Player* player = EntityRegistry<Player>::Get().At(playerId);
  if (player == nullptr || !IsThreadedSyncMode()) return;
  SyncCache::SetVoiceTargets(playerId, player->GetVoiceTargetIds());
}

void HandleVoiceData(RakNet::Packet& packet) {
  if (packet.length == 0) return;
  const std::uint16_t id = packet.guid.systemIndex;
  Player* player = EntityRegistry<Player>::Get().At(id);
  if (player == nullptr) return;
  if (packet.preHandled == 1) {
    // The sync thread relayed it; its copy of the targets follows every
    // rebuild of the list (targets whose slot changed hands drop out).
    bool rebuilt = false;
    const std::vector<std::uint16_t>& targets = player->GetVoiceTargetIdsChecked(rebuilt);
    if (rebuilt) SyncCache::SetVoiceTargets(id, targets);
    return;
  }
  const std::vector<std::uint16_t>& targets = player->GetVoiceTargetIds();
  if (targets.empty()) return;
  std::shared_ptr<RakNet::BitStream> stream = VoiceStreams().AllocateBitStream();
  server::OutgoingPacketInfo* record = server::AllocateOutgoingPacketWithStream(stream);
  WriteVoiceMessage(*stream, packet, id);
  auto* copy = reinterpret_cast<std::uint16_t*>(AllocateSendBuffer(targets.size() * sizeof(std::uint16_t)));
  std::memcpy(copy, targets.data(), targets.size() * sizeof(std::uint16_t));
  SetVoiceDelivery(*record, id, copy, targets.size());
}

bool PreHandleVoiceData(RakNet::Packet& packet) {
  if (packet.length == 0) return true;
  const std::uint16_t id = packet.guid.systemIndex;
  SyncCacheEntry& sender = SyncCache::Get(id);
  if (sender.enabled.load(std::memory_order_acquire) == 0) return true;
  std::uint16_t* copy = nullptr;
  std::size_t count = 0;
  {
    std::lock_guard guard(sender.voiceLock);
    count = sender.voiceTargets.size();
    if (count == 0) return true;
    copy = reinterpret_cast<std::uint16_t*>(AllocateSyncSendBuffer(count * sizeof(std::uint16_t)));
    std::memcpy(copy, sender.voiceTargets.data(), count * sizeof(std::uint16_t));
  }
  std::shared_ptr<RakNet::BitStream> stream = VoiceStreams().AllocateBitStream();
  server::BroadcastPacketInfo* record = server::AllocateBroadcastPacketWithStream(stream);
  WriteVoiceMessage(*stream, packet, id);
  SetVoiceDelivery(*record, id, copy, count);
  return true;
}

}  // namespace qor
