/*
 * Adapts a RakNet peer to the PlayerPeer interface by forwarding each call to it. Only the address
 * lookup adds something of its own: it fills in the system index on the returned copy.
 */
#pragma once
// The running transport peer behind the player objects' view of it.

#include "raknet/RakPeer.h"
#include "server/world/PlayerPeer.h"

namespace qor {

class TransportPlayerPeer final : public PlayerPeer {
 public:
  explicit TransportPlayerPeer(RakNet::RakPeer& peer) : peer_(peer) {}

  RakNet::SystemAddress GetSystemAddressFromIndex(unsigned index) const override {
    // Works on a local copy, so setting the index below does not alter the peer's own record.
    RakNet::SystemAddress address = peer_.GetSystemAddressFromIndex(index);
    // An unassigned address means no system was found at this index, so it is returned untouched.
    if (address != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
      address.systemIndex = static_cast<RakNet::SystemIndex>(index);
    return address;
  }
  void CloseConnection(const RakNet::AddressOrGUID& target, bool sendDisconnectionNotification,
                       std::uint8_t orderingChannel, PacketPriority disconnectionNotificationPriority) override {
    peer_.CloseConnection(target, sendDisconnectionNotification, orderingChannel, disconnectionNotificationPriority);
  }
  void AddToBanList(const char* ip, std::uint32_t milliseconds) override { peer_.AddToBanList(ip, milliseconds); }
  int GetLastPing(const RakNet::AddressOrGUID& target) const override { return peer_.GetLastPing(target); }
  float GetPacketLossLastSecond(const RakNet::SystemAddress& address) const override {
    return peer_.GetPacketLossLastSecond(address);
  }
  int GetMTUSize(const RakNet::SystemAddress& address) const override { return peer_.GetMTUSize(address); }

 private:
  // Borrowed, not owned: the peer must outlive this adapter.
  RakNet::RakPeer& peer_;
};

}  // namespace qor
