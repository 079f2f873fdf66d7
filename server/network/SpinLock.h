#pragma once
// The game side's one-byte spin lock: the send queues, their stream pools, the
// send buffer rings and the sync tables guard single list operations with it.
// It is the transport's lock under the game's name, so both sides spin the
// same way (exchange to take, pause between attempts, release store to free).

#include "raknet/SpinLock.h"

namespace server {

using SpinLock = RakNet::SpinLock;

}  // namespace server
