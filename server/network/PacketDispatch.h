#pragma once
// The receive path's main-thread end: every received packet reaches
// HandlePacket once per main-loop iteration, straight from the transport or,
// in the threaded sync mode, from the batches the network sync thread handed
// over. HandlePacket looks at the first byte: connection notices,
// disconnections and the address query here, the sync packets and game
// messages in the handlers their subsystems install.

#include <cstdint>

#include "raknet/RakPeer.h"

namespace qor {

using PacketHandler = void (*)(RakNet::Packet& packet);

// The handler of the sync packets (138 ... 153); null leaves the packet
// ignored. Game messages (210) go to the client message handler table. Main
// thread, before networking starts.
void SetPacketHandler(std::uint8_t id, PacketHandler handler);

void ProcessIncomingPackets();
// Gives what the main thread took over from `peer` and has not handled, and
// what the sync thread handed over and the main thread has not taken, back to
// `peer` unhandled. The network calls it when it stops, after the sync thread
// and before the peer: the packets belong to that peer's pool.
void DropReceivedPackets(RakNet::RakPeer& peer);
void HandlePacket(RakNet::Packet& packet);
// exitType: 0 disconnected, 1 connection lost, 2 banned or kicked.
void HandleDisconnect(RakNet::Packet& packet, std::uint8_t exitType);

}  // namespace qor
