#pragma once
// What every client message handler does first: find the sender's player,
// and close the sender's connection when the slot has none.

#include <cstdint>

#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "server/world/PlayerPeer.h"

namespace qor {

// Closes the connection in slot `sender`: channel 0, a low-priority notice
// when `notify`.
inline void CloseSender(std::uint16_t sender, bool notify) {
  PlayerPeer* peer = GetPlayerPeer();
  if (peer == nullptr) return;
  const RakNet::SystemAddress address = peer->GetSystemAddressFromIndex(sender);
  if (address == RakNet::UNASSIGNED_SYSTEM_ADDRESS) return;
  peer->CloseConnection(RakNet::AddressOrGUID(address), notify, 0, LOW_PRIORITY);
}

// The player of slot `sender`; null after closing the connection (with
// notice) when the slot has none.
inline Player* SenderOrClose(std::uint16_t sender) {
  Player* player = EntityRegistry<Player>::Get().At(sender);
  if (player == nullptr) CloseSender(sender, true);
  return player;
}

}  // namespace qor
