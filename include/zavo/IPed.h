#pragma once
// A ped: a character created by the server, which a player's client can
// control and which can sit in a vehicle. It adds no operation of its own to
// the entity's.
//
// The interface keeps the entity's 21 slots of the plug-in ABI. Main thread
// only.

#include "zavo/Entity.h"

namespace zavo {

class IPed : public qor::Entity {
 protected:
  using qor::Entity::Entity;
  ~IPed() = default;
};

}  // namespace zavo
