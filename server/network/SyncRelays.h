#pragma once
// Sync relays: an accepted sync packet goes on to the players that stream its
// sender, as the packet with the sender's id (and, for a driver, his ping) put
// in front of its payload. Far receivers are thinned out by the distance
// dividers the streaming pass keeps in the sender's stream row. The main
// thread relays what the network sync thread did not; the sync thread's
// relays go through the broadcast queue, or into the receivers' sync batches
// while sync compression is on.

#include <cstddef>
#include <cstdint>

#include "raknet/RakPeer.h"

namespace qor {

class Player;
struct StreamRow;
struct SyncCacheEntry;

// Every sync relay of a sender goes on ordering channel (id mod 30) + 1.
constexpr std::uint8_t SyncRelayChannel(std::uint16_t senderId) {
  return static_cast<std::uint8_t>(senderId % 30 + 1);
}

// Writes the receivers of one relay to `out` (room for the whole list), in
// list order: with `dividers`, a receiver with a divider n > 0 counts the
// packet and receives every n-th one. Returns how many were written.
std::size_t SelectSyncReceivers(StreamRow& row, bool dividers, std::uint16_t* out);

// The relayed message of `packet` from `senderId` into `out` (room for
// packet length + 2, or + 4 with a ping); returns its length.
std::size_t BuildRelayedMessage(const RakNet::Packet& packet, std::uint16_t senderId, const std::uint16_t* ping,
                                std::uint8_t* out);

// Main thread: one outgoing record for all receivers, or nothing when none.
void RelayPlayerSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet);
void RelayPassengerSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet);
void RelayDriverSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet);
void RelayUnoccupiedVehicleSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet);
void RelayPedSync(Player& sender, std::uint16_t id, const RakNet::Packet& packet);

// Network sync thread.
void SyncThreadRelayPlayerSync(SyncCacheEntry& sender, std::uint16_t id, const RakNet::Packet& packet);
void SyncThreadRelayPassengerSync(SyncCacheEntry& sender, std::uint16_t id, const RakNet::Packet& packet);
void SyncThreadRelayDriverSync(SyncCacheEntry& sender, std::uint16_t id, const RakNet::Packet& packet);

}  // namespace qor
