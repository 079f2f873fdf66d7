/*
 * Announces a checkpoint on construction, registers it, and writes its record for joining players.
 * The create message and the snapshot share the fields up to the colour and differ in how they
 * end. The snapshot is written afresh from the members, so SetRadius has no cache to mark stale.
 */
#include "server/world/Checkpoint.h"

#include "server/world/BroadcastMessage.h"
#include "server/world/EntityRegistry.h"

namespace qor {

Checkpoint::Checkpoint(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& direction,
                       std::uint32_t color, std::uint8_t visible, float radius, std::uint32_t dimension)
    : CheckpointMarking(kEntityKind, direction, color, visible), radius_(radius) {
  model_ = type;
  position_ = position;
  dimension_ = dimension;

  // A hidden checkpoint's message ends right after its colour.
  BroadcastMessage(GameMessageId::CreateCheckpoint, HIGH_PRIORITY, RELIABLE_ORDERED, [this](RakNet::BitStream& out) {
    WriteFieldsBeforeVisibility(out);
    if (visible_ != 0) out.Write1();
  });

  EntityRegistry<Checkpoint>::Get().Insert(this);
}

void Checkpoint::WriteFieldsBeforeVisibility(RakNet::BitStream& out) const {
  // The cast keeps the low byte of the type: 260 would go out as 4.
  FixedFields()
      .Put(id_)
      .Put(dimension_)
      .Put(static_cast<std::uint8_t>(model_))
      .Put(position_)
      .Put(direction_)
      .Put(radius_)
      .Put(color_)
      .AppendTo(out);
}

void Checkpoint::WriteSnapshot(RakNet::BitStream& out) const {
  WriteFieldsBeforeVisibility(out);
  // A hidden checkpoint needs its 0 bit here, because the variables block follows and would
  // otherwise be read as the visibility.
  out.Write(visible_ != 0);
  WriteVariables(out);
}

void Checkpoint::SetRadius(float radius) {
  radius_ = radius;
  QueueToAll(GameMessageId::SetCheckpointRadius, FixedFields().Put(id_).Put(radius_), MEDIUM_PRIORITY, RELIABLE);
}

}  // namespace qor
