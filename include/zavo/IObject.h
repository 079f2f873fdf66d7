#pragma once
// An object: a prop placed in the world. Model, position, rotation (degrees),
// opacity and dimension are all it has, so it adds no operation of its own.
//
// The interface keeps the entity's 21 slots of the plug-in ABI. Main thread
// only.

#include "zavo/Entity.h"

namespace zavo {

class IObject : public qor::Entity {
 protected:
  using qor::Entity::Entity;
  ~IObject() = default;
};

}  // namespace zavo
