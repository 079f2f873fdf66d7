#include "raknet/DatagramProtection.h"

namespace RakNet {

std::unique_ptr<ServerHandshake> CreateServerHandshake()
{
    // No crypto kit is linked in yet: refusing keeps a server from believing
    // its connections are protected when they are not.
    return nullptr;
}

std::unique_ptr<ClientHandshake> CreateClientHandshake()
{
    // As above: a secure outgoing connection is refused rather than faked.
    return nullptr;
}

}  // namespace RakNet
