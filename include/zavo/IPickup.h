#pragma once
// A pickup: a collectable item with an amount. It adds no operation of its
// own to the entity's.
//
// The interface keeps the entity's 21 slots of the plug-in ABI. Main thread
// only.

#include "zavo/Entity.h"

namespace zavo {

class IPickup : public qor::Entity {
 protected:
  using qor::Entity::Entity;
  ~IPickup() = default;
};

}  // namespace zavo
