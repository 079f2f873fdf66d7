#pragma once
// The server's side of the entity base class declared with the plug-in
// interfaces (zavo/Entity.h), and the lookup of an entity argument cell.

#include "zavo/Entity.h"

namespace qor {

// The entity an Entity cell names, looked up by kind and id in the kind's
// registry; null for other tags, kind codes above 10 and ids outside the
// registry's range (the slot itself may be empty).
Entity* GetEntity(const zavo::arg_t& cell);

}  // namespace qor
