#include "raknet/DatagramProtection.h"

namespace RakNet {

std::unique_ptr<ServerHandshake> CreateServerHandshake()
{
    // No crypto kit is linked in yet: refusing keeps a server from believing
    // its connections are protected when they are not.
    return nullptr;
}

}  // namespace RakNet
