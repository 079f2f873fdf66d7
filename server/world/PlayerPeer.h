#pragma once
// What a player object needs of the transport peer: the address of a
// connection slot, closing a connection, the ban list and the connection's
// statistics. The network connects the running peer once it exists; until
// then (and in tests without one) players have no address, kicks and bans
// reach nobody, the ping reads -1 and the packet loss 0.

#include <cstdint>

#include "raknet/PacketPriority.h"
#include "raknet/RakNetTypes.h"

namespace qor {

class PlayerPeer {
 public:
  virtual ~PlayerPeer() = default;

  // The address of connection slot `index`; its systemIndex is the slot.
  virtual RakNet::SystemAddress GetSystemAddressFromIndex(unsigned index) const = 0;
  virtual void CloseConnection(const RakNet::AddressOrGUID& target, bool sendDisconnectionNotification,
                               std::uint8_t orderingChannel, PacketPriority disconnectionNotificationPriority) = 0;
  // `ip` without port; 0 milliseconds bans for good.
  virtual void AddToBanList(const char* ip, std::uint32_t milliseconds) = 0;
  // The newest ping sample in milliseconds: 65535 before the first, -1 when
  // the peer has no connection to the target.
  virtual int GetLastPing(const RakNet::AddressOrGUID& target) const = 0;
  virtual float GetPacketLossLastSecond(const RakNet::SystemAddress& address) const = 0;
  virtual int GetMTUSize(const RakNet::SystemAddress& address) const = 0;
};

// Main thread.
void SetPlayerPeer(PlayerPeer* peer);
PlayerPeer* GetPlayerPeer();

}  // namespace qor
