#pragma once
// The game's send queues pool their streams with the transport's stream pool,
// so both sides hand out streams the same allocation-free way.

#include "raknet/StreamPool.h"

namespace server {

using StreamPool = RakNet::StreamPool;

}  // namespace server
