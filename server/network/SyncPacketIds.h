#pragma once
// First bytes of the game's own transport packets: the batch packet, the
// high-rate sync packets and the peer address reply (the game message byte is
// ID_GAME_MESSAGE of raknet/GameMessage.h).

#include <cstdint>

namespace qor {

enum SyncPacketId : std::uint8_t {
  ID_MULTI_PACKET = 135,
  ID_PLAYER_SYNC = 138,
  ID_PEER_ADDRESS = 139,
  ID_TICK_SYNC = 141,
  ID_PASSENGER_SYNC = 142,
  ID_VEHICLE_SYNC = 144,
  ID_UNOCCUPIED_VEHICLE_SYNC = 146,
  ID_PED_SYNC = 147,
  ID_VOICE_DATA = 152,
  ID_PLAYER_DATA_RELAY = 153,
};

}  // namespace qor
