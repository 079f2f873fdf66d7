#pragma once
// Recipient lists built in place in the send-buffer ring: the sender takes
// room for the ids, writes them there and hands that memory to the record,
// so the list is not copied a second time. The ring keeps it until the
// flush that sends the record.

#include <cstddef>
#include <cstdint>

#include "raknet/PacketPriority.h"
#include "server/network/PacketInfo.h"
#include "server/network/SendQueues.h"

namespace qor {

// Room for `count` player ids (the ring's locked form for worker threads).
inline std::uint16_t* TakeIdList(std::size_t count, bool fromWorker = false) {
  const std::size_t bytes = count * sizeof(std::uint16_t);
  return reinterpret_cast<std::uint16_t*>(fromWorker ? AllocateSendBufferLocked(bytes) : AllocateSendBuffer(bytes));
}

// The `count` ids at `ids` (memory of TakeIdList) become the record's
// recipients, ordering channel 0; none marks the record dropped.
inline void DeliverToIdList(server::OutgoingPacketInfo& record, std::uint16_t* ids, std::size_t count,
                            PacketPriority priority, PacketReliability reliability) {
  record.Set(priority, reliability, 0, false, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  if (count == 0) {
    record.Drop();
    return;
  }
  record.recipients = ids;
  record.recipientCount = static_cast<std::int32_t>(count);
}

}  // namespace qor
