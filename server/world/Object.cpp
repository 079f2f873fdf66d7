/*
 * Builds an object from its arguments, broadcasts its create message and then registers it, with
 * one field writer shared by that message and the join record.
 */
#include "server/world/Object.h"

#include "server/world/CachedRecord.h"
#include "server/world/BroadcastMessage.h"
#include "server/world/EntityRegistry.h"

namespace qor {

Object::Object(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
               std::uint8_t alpha, std::uint32_t dimension)
    : zavo::IObject(kEntityKind) {
  model_ = model;
  position_ = position;
  rotation_ = rotation;
  alpha_ = alpha;
  dimension_ = dimension;

  BroadcastMessage(GameMessageId::CreateObject, HIGH_PRIORITY, RELIABLE_ORDERED,
                   [this](RakNet::BitStream& out) { WriteCreateFields(out); });

  EntityRegistry<Object>::Get().Insert(this);
}

void Object::WriteCreateFields(RakNet::BitStream& out) const {
  WriteBaseFields(out);
  FixedFields().Put(position_).Put(rotation_).AppendTo(out);
}

// The object is handed over non-const together with the writer of its create fields, so this
// method cannot be const.
void Object::WriteSnapshot(RakNet::BitStream& out) {
  AppendCachedRecord(*this, out, [this](RakNet::BitStream& record) { WriteCreateFields(record); });
}

}  // namespace qor
