#pragma once
// The main-thread handlers of the sync packets (on foot, peds, vehicles,
// tick, data relay, voice) and the network sync thread's share of them.
// InstallSyncHandlers connects both to the receive path once, before
// networking starts.

#include <cstdint>

#include "raknet/RakPeer.h"

namespace qor {

struct SyncCacheEntry;

// On foot and peds.
void HandlePlayerSync(RakNet::Packet& packet);
void HandlePedSync(RakNet::Packet& packet);

// Vehicles.
void HandlePassengerSync(RakNet::Packet& packet);
void HandleDriverSync(RakNet::Packet& packet);
void HandleUnoccupiedVehicleSync(RakNet::Packet& packet);

// Tick sync and the player data relay.
void HandleTickSync(RakNet::Packet& packet);
// Sync thread: answers with the tick count of `passTime`; true in any case
// (the main thread must not answer again).
bool AnswerTickSync(RakNet::Packet& packet, std::uint32_t passTime);
void HandlePlayerDataRelay(RakNet::Packet& packet);

// Voice.
void HandleVoiceData(RakNet::Packet& packet);
// Sync thread; true in any case.
bool PreHandleVoiceData(RakNet::Packet& packet);
// The sync cache's copy of the player's voice targets follows his list (main
// thread, whenever the list may have changed).
void RefreshSyncVoiceTargets(std::uint16_t playerId);

// The sync thread's relay decisions (the checks of NetSyncThread call them
// once the sender's entry allows a relay).
bool SyncThreadOnFoot(RakNet::Packet& packet, SyncCacheEntry& sender);
bool SyncThreadPassenger(RakNet::Packet& packet, SyncCacheEntry& sender);
bool SyncThreadDriver(RakNet::Packet& packet, SyncCacheEntry& sender);

// Connects the handlers to HandlePacket and the sync thread. Idempotent.
void InstallSyncHandlers();

}  // namespace qor
