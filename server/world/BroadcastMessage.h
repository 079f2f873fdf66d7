#pragma once
// One batchable game message to every player: what the create messages and
// most setters of the entity kinds send.

#include "server/world/EntityMessage.h"

namespace qor {

// `write` appends the payload after the header.
template <class WritePayload>
void BroadcastMessage(GameMessageId id, PacketPriority priority, PacketReliability reliability,
                      WritePayload&& write) {
  server::OutgoingPacketInfo& record = BeginBatchedMessage(id);
  write(*record.stream);
  DeliverToAll(record, priority, reliability);
}

}  // namespace qor
