#pragma once
// Checkpoints and markers share their colour, direction and visibility
// messages; the kind byte after the header tells the two apart.

#include <cstdint>
#include <vector>

#include "raknet/PacketPriority.h"
#include "server/world/Entity.h"
#include "zavo/Forward.h"
#include "zavo/Types.h"

namespace RakNet {
class BitStream;
}

namespace qor {

// What follows kind and id in a visibility message.
enum class VisibilityTail : std::uint8_t {
  None,      // nothing (a marker hidden from all or from listed players)
  ClearBit,  // one clear bit
  SetBit,    // one set bit
};

// 104 {kind, id, r, g, b, a} to all players.
void SendEntityColor(const Entity& entity, zavo::rgba_t color);
// 105 {kind, id, x, y, z} to all players.
void SendEntityDirection(const Entity& entity, const zavo::_vector3<float>& direction);
// 103 {kind, id, a set bit when visible, nothing when not} to all players.
void SendEntityVisibility(const Entity& entity, bool visible, PacketReliability reliability);
// 103 {kind, id, tail} to a list of players (see PlayerList.h).
void SendEntityVisibilityFor(const Entity& entity, const std::vector<zavo::IPlayer*>& players, VisibilityTail tail);

// Kind, id and the tail.
void WriteVisibility(RakNet::BitStream& out, const Entity& entity, VisibilityTail tail);

}  // namespace qor
