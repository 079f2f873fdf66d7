#pragma once
// Writing one game message of the world into a send record and choosing its
// delivery. Every entity setter follows the same pattern: take a batchable or
// a direct record, write the header and the fields, set the recipients.

#include <cstddef>
#include <cstdint>
#include <span>

#include "raknet/BitStream.h"
#include "raknet/GameMessage.h"
#include "raknet/PacketPriority.h"
#include "server/network/PacketInfo.h"
#include "server/world/FixedFields.h"

namespace qor {

// A record that may join the batch scripts opened (main thread), with the
// header of `id` written.
server::OutgoingPacketInfo& BeginBatchedMessage(GameMessageId id);
// A record of its own: main thread, or under the queue's lock for workers.
server::OutgoingPacketInfo& BeginDirectMessage(GameMessageId id, bool fromWorker = false);

// A batchable message of fixed fields to every connected player.
void QueueToAll(GameMessageId id, const FixedFields& fields, PacketPriority priority, PacketReliability reliability);

// Every connected player; channel 0.
void DeliverToAll(server::OutgoingPacketInfo& record, PacketPriority priority, PacketReliability reliability);
// Exactly the listed players, copied into the send-buffer ring (its locked
// form for workers). An empty list marks the record dropped.
void DeliverToIds(server::OutgoingPacketInfo& record, std::span<const std::uint16_t> ids, PacketPriority priority,
                  PacketReliability reliability, bool fromWorker = false);

}  // namespace qor
