#include "server/world/Checkpoint.h"

#include "server/world/BroadcastMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/MarkingMessages.h"

namespace qor {

Checkpoint::Checkpoint(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& direction,
                       std::uint32_t color, std::uint8_t visible, float radius, std::uint32_t dimension)
    : zavo::ICheckpoint(kEntityKind),
      direction_(direction),
      radius_(radius),
      color_(zavo::rgba_t::FromPacked(color)),
      visible_(visible) {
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
  out.Write(visible_ != 0);
  WriteVariables(out);
}

void Checkpoint::SetColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  color_ = zavo::rgba_t{r, g, b, a};
  SendEntityColor(*this, color_);
}

void Checkpoint::SetDirection(const _vector3<float>& direction) {
  direction_ = direction;
  SendEntityDirection(*this, direction_);
}

void Checkpoint::SetRadius(float radius) {
  radius_ = radius;
  QueueToAll(GameMessageId::SetCheckpointRadius, FixedFields().Put(id_).Put(radius_), MEDIUM_PRIORITY, RELIABLE);
}

void Checkpoint::SetVisible(bool visible) {
  visible_ = visible ? 1 : 0;
  SendEntityVisibility(*this, visible, RELIABLE);
}

void Checkpoint::ShowFor(const std::vector<zavo::IPlayer*>& players) {
  SendEntityVisibilityFor(*this, players, VisibilityTail::SetBit);
}

void Checkpoint::HideFor(const std::vector<zavo::IPlayer*>& players) {
  SendEntityVisibilityFor(*this, players, VisibilityTail::ClearBit);
}

}  // namespace qor
