/*
 * Holds a map blip's state and keeps the clients in step with it. Construction fills the fields,
 * broadcasts the create message and then enters the blip in its registry. Each setter here stores
 * the new value first and then goes through SendChange, which marks the cached create record stale
 * and sends the id with the value. WriteSnapshot serves joining players from that cached record,
 * while the route messages go to a given list of players and change no stored state.
 */
#include "server/world/Blip.h"

#include "server/world/BroadcastMessage.h"
#include "server/world/CachedRecord.h"
#include "server/world/EntityRegistry.h"
#include "server/world/PlayerList.h"
#include "server/world/WireText.h"

namespace qor {

Blip::Blip(std::uint32_t sprite, const _vector3<float>& position, const std::string& name, std::uint8_t color,
           std::uint8_t alpha, float scale, float drawDistance, std::uint8_t shortRange, std::int16_t rotation,
           std::uint32_t dimension)
    : zavo::IBlip(kEntityKind),
      scale_(scale),
      color_(color),
      drawDistance_(drawDistance),
      shortRange_(shortRange),
      rotation_(rotation),
      name_(name) {
  model_ = sprite;
  position_ = position;
  alpha_ = alpha;
  dimension_ = dimension;

  // The payload is written during this call straight from the members, so the assignments above
  // have to come first. Unlike the snapshot record, it carries no variables block.
  BroadcastMessage(GameMessageId::CreateBlip, HIGH_PRIORITY, RELIABLE_ORDERED,
                   [this](RakNet::BitStream& out) { WriteCreateFields(out); });

  EntityRegistry<Blip>::Get().Insert(this);
}

void Blip::WriteCreateFields(RakNet::BitStream& out) const {
  WriteBaseFields(out);
  FixedFields()
      .Put(position_)
      .Put(scale_)
      .Put(color_)
      .Put(drawDistance_)
      .Put(shortRange_)
      .Put(rotation_)
      .AppendTo(out);
  WriteWireText(out, name_);
}

void Blip::WriteSnapshot(RakNet::BitStream& out) {
  AppendCachedRecord(*this, out, [this](RakNet::BitStream& record) { WriteCreateFields(record); });
}

template <class WritePayload>
void Blip::SendChange(GameMessageId message, WritePayload&& write) {
  // Without this, a player joining after the change would be sent the old value from the cached
  // record.
  createRecordValid_ = false;
  BroadcastMessage(message, MEDIUM_PRIORITY, RELIABLE, [&](RakNet::BitStream& out) {
    out.Write(id_);
    write(out);
  });
}

void Blip::SetAlpha(std::uint8_t alpha) {
  alpha_ = alpha;
  SendChange(GameMessageId::SetBlipAlpha, [&](RakNet::BitStream& out) { out.Write(alpha_); });
}

void Blip::SetDrawDistance(float distance) {
  drawDistance_ = distance;
  SendChange(GameMessageId::SetBlipDrawDistance, [&](RakNet::BitStream& out) { out.Write(drawDistance_); });
}

void Blip::SetRotationAngle(std::int16_t angle) {
  rotation_ = angle;
  SendChange(GameMessageId::SetBlipRotation, [&](RakNet::BitStream& out) { out.Write(rotation_); });
}

void Blip::SetShortRange(bool shortRange) {
  shortRange_ = shortRange ? 1 : 0;
  // This sends the bool, which takes a single bit, while the create fields carry the same setting
  // as the whole byte shortRange_.
  SendChange(GameMessageId::SetBlipShortRange, [&](RakNet::BitStream& out) { out.Write(shortRange); });
}

void Blip::SetColor(std::uint8_t color) {
  color_ = color;
  SendChange(GameMessageId::SetBlipColor, [&](RakNet::BitStream& out) { out.Write(color_); });
}

void Blip::SetScale(float scale) {
  scale_ = scale;
  SendChange(GameMessageId::SetBlipScale, [&](RakNet::BitStream& out) { out.Write(scale_); });
}

void Blip::SetName(const std::string& name) {
  name_ = name;
  SendChange(GameMessageId::SetBlipName, [&](RakNet::BitStream& out) { WriteWireText(out, name_); });
}

void Blip::WriteRoute(RakNet::BitStream& out, std::uint8_t color, float scale) const {
  // Colour and scale are the caller's arguments, not color_ and scale_, so a route can look
  // different from its blip.
  FixedFields().Put(id_).Put(color).Put(scale).AppendTo(out);
}

void Blip::WriteUnroute(RakNet::BitStream& out) const { out.Write(id_); }

void Blip::RouteFor(const std::vector<zavo::IPlayer*>& players, std::uint8_t color, float scale) {
  SendToPlayerList(players, GameMessageId::RouteBlip,
                   [&](RakNet::BitStream& out) { WriteRoute(out, color, scale); });
}

void Blip::UnrouteFor(const std::vector<zavo::IPlayer*>& players) {
  SendToPlayerList(players, GameMessageId::UnrouteBlip, [&](RakNet::BitStream& out) { WriteUnroute(out); });
}

}  // namespace qor
