/*
 * Both public constructors delegate to the private one, which stores the fields, broadcasts the
 * create message and then registers the pickup. The flag they pass decides only whether a rotation
 * is sent.
 */
#include "server/world/Pickup.h"

#include "server/world/BroadcastMessage.h"
#include "server/world/EntityRegistry.h"

namespace qor {

Pickup::Pickup(std::uint32_t model, const _vector3<float>& position, std::uint32_t amount, std::uint32_t dimension)
    : Pickup(model, position, _vector3<float>(), amount, dimension, false) {}

Pickup::Pickup(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
               std::uint32_t amount, std::uint32_t dimension)
    : Pickup(model, position, rotation, amount, dimension, true) {}

Pickup::Pickup(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
               std::uint32_t amount, std::uint32_t dimension, bool withRotation)
    : zavo::IPickup(kEntityKind) {
  model_ = model;
  position_ = position;
  rotation_ = rotation;
  amount_ = amount;
  dimension_ = dimension;

  BroadcastMessage(GameMessageId::CreatePickup, MEDIUM_PRIORITY, RELIABLE_ORDERED, [&](RakNet::BitStream& out) {
    FixedFields().Put(id_).Put(dimension_).Put(model_).Put(position_).Put(amount_).AppendTo(out);
    out.Write(withRotation);
    // A clear bit ends the message, a set bit is followed by the rotation. A rotation of (0, 0, 0)
    // passed explicitly is still sent, since the chosen constructor decides and not the value.
    if (withRotation) FixedFields().Put(rotation_).AppendTo(out);
  });

  EntityRegistry<Pickup>::Get().Insert(this);
}

}  // namespace qor
