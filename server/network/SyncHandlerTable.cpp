/*
 * Connects each sync packet id to its main-thread handler and gives the sync thread its own set of
 * functions for the packets it can deal with itself.
 */
#include "server/network/NetSyncThread.h"
#include "server/network/PacketDispatch.h"
#include "server/network/SyncHandlers.h"
#include "server/network/SyncPacketIds.h"

namespace qor {

namespace {

bool AnswerTick(RakNet::Packet& packet, std::uint32_t passTime) { return AnswerTickSync(packet, passTime); }
bool PreHandleVoice(RakNet::Packet& packet) { return PreHandleVoiceData(packet); }

}  // namespace

void InstallSyncHandlers() {
  SetPacketHandler(ID_PLAYER_SYNC, &HandlePlayerSync);
  SetPacketHandler(ID_TICK_SYNC, &HandleTickSync);
  SetPacketHandler(ID_PASSENGER_SYNC, &HandlePassengerSync);
  SetPacketHandler(ID_VEHICLE_SYNC, &HandleDriverSync);
  SetPacketHandler(ID_UNOCCUPIED_VEHICLE_SYNC, &HandleUnoccupiedVehicleSync);
  SetPacketHandler(ID_PED_SYNC, &HandlePedSync);
  SetPacketHandler(ID_VOICE_DATA, &HandleVoiceData);
  SetPacketHandler(ID_PLAYER_DATA_RELAY, &HandlePlayerDataRelay);
  // The list is positional, so its order must match the structure it fills. The three relays also
  // take the sender's cache entry; the tick and voice functions do not.
  SetSyncRelays({&SyncThreadOnFoot, &SyncThreadPassenger, &SyncThreadDriver, &AnswerTick, &PreHandleVoice});
}

}  // namespace qor
