/*
 * Creates a marker from its arguments, announces it to the players and registers it. One field
 * writer serves both the create broadcast and the record for joining players, so the two cannot
 * drift apart in layout.
 */
#include "server/world/Marker.h"

#include "server/world/BroadcastMessage.h"
#include "server/world/EntityRegistry.h"

namespace qor {

Marker::Marker(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& rotation,
               const _vector3<float>& direction, std::uint32_t color, float scale, std::uint8_t visible,
               std::uint32_t dimension)
    : MarkerMarking(kEntityKind, direction, color, visible), scale_(scale) {
  // The full value is kept here, but the create fields narrow it to one byte: type 257 goes out as
  // 1.
  model_ = type;
  position_ = position;
  rotation_ = rotation;
  dimension_ = dimension;

  BroadcastMessage(GameMessageId::CreateMarker, HIGH_PRIORITY, RELIABLE_ORDERED,
                   [this](RakNet::BitStream& out) { WriteCreateFields(out); });

  // Comes last, so a marker whose construction throws earlier never enters the registry.
  EntityRegistry<Marker>::Get().Insert(this);
}

void Marker::WriteCreateFields(RakNet::BitStream& out) const {
  // 52 bytes: more than one head of fixed fields holds.
  FixedFields().Put(id_).Put(dimension_).Put(static_cast<std::uint8_t>(model_)).Put(position_).AppendTo(out);
  FixedFields().Put(rotation_).Put(direction_).Put(scale_).Put(visible_).Put(color_).AppendTo(out);
}

void Marker::WriteSnapshot(RakNet::BitStream& out) const {
  WriteCreateFields(out);
  WriteVariables(out);
}

void Marker::SetScale(float scale) {
  scale_ = scale;
  QueueToAll(GameMessageId::SetMarkerScale, FixedFields().Put(id_).Put(scale_), MEDIUM_PRIORITY, RELIABLE);
}

}  // namespace qor
