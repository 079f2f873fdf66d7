/*
 * Builds the colour, direction and visibility messages for entities, each opening with the
 * entity's kind and id. Both visibility senders go through WriteVisibility, so a broadcast and a
 * message to listed players differ only in the tail.
 */
#include "server/world/Marking.h"

#include "server/world/BroadcastMessage.h"
#include "server/world/PlayerList.h"

namespace qor {

void WriteVisibility(RakNet::BitStream& out, const Entity& entity, VisibilityTail tail) {
  FixedFields().Put(entity.GetType()).Put(entity.GetId()).AppendTo(out);
  // None writes no bit at all, so the message ends after the id; the other two write a single bit,
  // set for SetBit and clear for ClearBit.
  if (tail != VisibilityTail::None) out.Write(tail == VisibilityTail::SetBit);
}

void SendEntityColor(const Entity& entity, zavo::rgba_t color) {
  QueueToAll(GameMessageId::SetEntityColor, FixedFields().Put(entity.GetType()).Put(entity.GetId()).Put(color),
             MEDIUM_PRIORITY, RELIABLE);
}

void SendEntityDirection(const Entity& entity, const zavo::_vector3<float>& direction) {
  QueueToAll(GameMessageId::SetEntityDirection,
             FixedFields().Put(entity.GetType()).Put(entity.GetId()).Put(direction), MEDIUM_PRIORITY, RELIABLE);
}

void SendEntityVisibility(const Entity& entity, bool visible, PacketReliability reliability) {
  BroadcastMessage(GameMessageId::SetEntityVisibility, MEDIUM_PRIORITY, reliability,
                   [&](RakNet::BitStream& out) { WriteVisibility(out, entity, visible ? VisibilityTail::SetBit : VisibilityTail::None); });
}

void SendEntityVisibilityFor(const Entity& entity, const std::vector<zavo::IPlayer*>& players, VisibilityTail tail) {
  SendToPlayerList(players, GameMessageId::SetEntityVisibility,
                   [&](RakNet::BitStream& out) { WriteVisibility(out, entity, tail); });
}

}  // namespace qor
