/*
 * Passes a sender's sync packet on to the players in his stream row, with his id, and for driver
 * packets his ping, inserted behind the message id. Both threads choose receivers with
 * SelectSyncReceivers and lay out the bytes with BuildRelayedMessage. The main thread queues an
 * outgoing packet record. The sync thread works from the cache entry and either appends to each
 * receiver's batch or queues one broadcast record for all.
 */
#include "server/network/SyncRelays.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "server/network/NetSyncThread.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncCache.h"
#include "server/network/SyncPacketIds.h"
#include "server/world/Player.h"
#include "server/world/StreamTables.h"

namespace qor {

namespace {

// Both threads may count packets of one sender at once (his passenger and
// driver relays run on either), so a counter is a relaxed atomic.
std::atomic_ref<std::int32_t> CounterOf(StreamRow& row, std::uint16_t id) {
  return std::atomic_ref<std::int32_t>(row.syncCounter[id]);
}

// The sender id takes two bytes and the ping two more. This must agree with what
// BuildRelayedMessage writes, because buffers are sized from it.
std::size_t ExtraBytes(const RakNet::Packet& packet) { return packet.data[0] == ID_VEHICLE_SYNC ? 4 : 2; }

void SetSyncDelivery(server::OutgoingPacketInfo& record, std::uint16_t senderId, std::uint16_t* receivers,
                     std::size_t count) {
  record.priority = HIGH_PRIORITY;
  record.reliability = UNRELIABLE_SEQUENCED;
  record.orderingChannel = SyncRelayChannel(senderId);
  record.broadcast = 0;
  record.target = RakNet::AddressOrGUID();
  // Only the pointer is stored, so the list must outlive this call; it therefore comes from a send
  // buffer and not from the stack.
  record.recipients = receivers;
  record.recipientCount = static_cast<std::int32_t>(count);
}

void RelayFromMainThread(Player& sender, std::uint16_t id, const RakNet::Packet& packet, bool dividers) {
  // Without a first byte there is no message id to test or copy.
  if (packet.length == 0) return;
  StreamRow* row = sender.GetStreamRow();
  if (row == nullptr || row->players.empty()) return;
  // Sized for the whole row, the most SelectSyncReceivers can write.
  auto* receivers = reinterpret_cast<std::uint16_t*>(AllocateSendBuffer(row->players.size() * sizeof(std::uint16_t)));
  const std::size_t count = SelectSyncReceivers(*row, dividers, receivers);
  if (count == 0) return;

  std::uint16_t ping = 0;
  const bool withPing = packet.data[0] == ID_VEHICLE_SYNC;
  if (withPing) ping = static_cast<std::uint16_t>(sender.GetPing());
  const std::size_t length = packet.length + ExtraBytes(packet);
  server::OutgoingPacketInfo* record = server::AllocateOutgoingPacket();
  RakNet::BitStream& out = *record->stream;
  // Reserving comes before GetData, since growing the stream may move its memory. The message is
  // then built in place, which does not advance the stream, so the write offset is set by hand.
  out.AddBitsAndReallocate(static_cast<RakNet::BitSize_t>(length * 8));
  BuildRelayedMessage(packet, id, withPing ? &ping : nullptr, out.GetData());
  out.SetWriteOffset(static_cast<RakNet::BitSize_t>(length * 8));
  SetSyncDelivery(*record, id, receivers, count);
}

void RelayFromSyncThread(SyncCacheEntry& sender, std::uint16_t id, const RakNet::Packet& packet, bool dividers) {
  if (packet.length == 0) return;
  // A transport far behind: this one is shed (the main thread does not
  // relay it either; the sender's next kept packet carries his state on).
  if (!SyncRelayShedding().Admit(sender.relaysOffered)) return;
  StreamRow* row = sender.streamRow.load(std::memory_order_acquire);
  if (row == nullptr) return;
  std::uint16_t* receivers = nullptr;
  std::size_t count = 0;
  {
    // Held while the row's players and dividers are read. It is released before Append takes the
    // receivers' batch locks, so the two kinds are never nested here.
    std::lock_guard guard(row->lock);
    if (row->players.empty()) return;
    receivers = reinterpret_cast<std::uint16_t*>(AllocateSyncSendBuffer(row->players.size() * sizeof(std::uint16_t)));
    count = SelectSyncReceivers(*row, dividers, receivers);
  }
  if (count == 0) return;

  const bool withPing = packet.data[0] == ID_VEHICLE_SYNC;
  const std::uint16_t ping = sender.ping.load(std::memory_order_relaxed);
  const std::size_t length = packet.length + ExtraBytes(packet);
  std::uint8_t* message = AllocateSyncSendBuffer(length);
  BuildRelayedMessage(packet, id, withPing ? &ping : nullptr, message);

  if (IsSyncCompressionEnabled()) {
    // Append copies the message into each receiver's own batch and drops it for a receiver whose
    // entry is disabled.
    for (std::size_t i = 0; i < count; ++i) SyncCache::Get(receivers[i]).Append({message, length});
    return;
  }
  server::BroadcastPacketInfo* record = server::AllocateBroadcastPacket();
  record->rawPayload = message;
  record->rawLength = static_cast<std::uint32_t>(length);
  record->rawCopy = 1;
  SetSyncDelivery(*record, id, receivers, count);
}

}  // namespace

// The caller provides room for every player of the row. Without dividers the whole row is copied
// and no counter moves.
std::size_t SelectSyncReceivers(StreamRow& row, bool dividers, std::uint16_t* out) {
  if (!dividers) {
    std::copy(row.players.begin(), row.players.end(), out);
    return row.players.size();
  }
  std::size_t count = 0;
  for (const std::uint16_t r : row.players) {
    const std::int32_t divider = row.syncDivider[r];
    // Close receivers get every packet, and their counter is left alone.
    if (divider <= 0) {
      out[count++] = r;
      continue;
    }
    // fetch_add returns the old value, so the added 1 gives this packet's number. With divider 20,
    // packets 1 to 19 are skipped and the 20th is sent. Relaxed order is enough, as the count
    // guards no other data.
    const std::int32_t counted = CounterOf(row, r).fetch_add(1, std::memory_order_relaxed) + 1;
    if (counted % divider == 0) out[count++] = r;
  }
  return count;
}

// A driver packet of 10 bytes from sender 300 with ping 50 becomes 90 2C 01 32 00 and the 9
// remaining bytes, 14 in all. The caller must provide that room.
std::size_t BuildRelayedMessage(const RakNet::Packet& packet, std::uint16_t senderId, const std::uint16_t* ping,
                                std::uint8_t* out) {
  std::size_t at = 0;
  out[at++] = packet.data[0];
  out[at++] = static_cast<std::uint8_t>(senderId);
  out[at++] = static_cast<std::uint8_t>(senderId >> 8);
  if (ping != nullptr) {
    out[at++] = static_cast<std::uint8_t>(*ping);
    out[at++] = static_cast<std::uint8_t>(*ping >> 8);
  }
  if (packet.length > 1) std::memcpy(out + at, packet.data + 1, packet.length - 1);
  return at + (packet.length > 0 ? packet.length - 1 : 0);
}

void RelayPlayerSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet) {
  // On-foot packets skip the dividers, so everyone in the row gets each one; the other main-thread
  // relays thin them out by distance.
  RelayFromMainThread(sender, id, packet, false);
}
void RelayPassengerSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet) {
  RelayFromMainThread(sender, id, packet, true);
}
void RelayDriverSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet) {
  RelayFromMainThread(sender, id, packet, true);
}
void RelayUnoccupiedVehicleSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet) {
  RelayFromMainThread(sender, id, packet, true);
}
void RelayPedSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet) {
  RelayFromMainThread(sender, id, packet, true);
}

void SyncThreadRelayPlayerSync(SyncCacheEntry& sender, std::uint16_t id, const RakNet::Packet& packet) {
  // Makes the same choice as RelayPlayerSync, so the rate does not depend on which thread relays.
  RelayFromSyncThread(sender, id, packet, false);
}
void SyncThreadRelayPassengerSync(SyncCacheEntry& sender, std::uint16_t id, const RakNet::Packet& packet) {
  RelayFromSyncThread(sender, id, packet, true);
}
void SyncThreadRelayDriverSync(SyncCacheEntry& sender, std::uint16_t id, const RakNet::Packet& packet) {
  RelayFromSyncThread(sender, id, packet, true);
}

}  // namespace qor
