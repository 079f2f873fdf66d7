/*
 * Takes a send record, writes the message header into its stream and returns it for the caller to
 * append fields. A deliver call then sets priority, reliability and recipients; QueueToAll runs
 * all of these steps for fixed fields. Workers pass fromWorker to DeliverToIds as well, since it
 * allocates again.
 */
#include "server/world/EntityMessage.h"

#include "server/network/SendQueues.h"

namespace qor {

server::OutgoingPacketInfo& BeginBatchedMessage(GameMessageId id) {
  server::OutgoingPacketInfo* record = server::AllocateBatchedPacket();
  record->stream->WriteGameMessageHeader(id);
  return *record;
}

server::OutgoingPacketInfo& BeginDirectMessage(GameMessageId id, bool fromWorker) {
  server::OutgoingPacketInfo* record =
      fromWorker ? server::AllocateOutgoingPacketLocked() : server::AllocateOutgoingPacket();
  record->stream->WriteGameMessageHeader(id);
  return *record;
}

void QueueToAll(GameMessageId id, const FixedFields& fields, PacketPriority priority, PacketReliability reliability) {
  server::OutgoingPacketInfo& record = BeginBatchedMessage(id);
  fields.AppendTo(*record.stream);
  DeliverToAll(record, priority, reliability);
}

void DeliverToAll(server::OutgoingPacketInfo& record, PacketPriority priority, PacketReliability reliability) {
  // RakNet takes a broadcast's address as the one to leave out, so the unassigned address leaves
  // out nobody.
  record.Set(priority, reliability, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
}

void DeliverToIds(server::OutgoingPacketInfo& record, std::span<const std::uint16_t> ids, PacketPriority priority,
                  PacketReliability reliability, bool fromWorker) {
  record.Set(priority, reliability, 0, false, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  if (ids.empty()) {
    record.Drop();
    return;
  }
  const std::size_t bytes = ids.size_bytes();
  std::uint8_t* memory = fromWorker ? AllocateSendBufferLocked(bytes) : AllocateSendBuffer(bytes);
  // The record keeps only a pointer, so the ids are copied: three ids take 6 bytes, while
  // recipientCount becomes 3.
  std::memcpy(memory, ids.data(), bytes);
  record.recipients = reinterpret_cast<std::uint16_t*>(memory);
  record.recipientCount = static_cast<std::int32_t>(ids.size());
}

}  // namespace qor
