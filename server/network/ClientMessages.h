#pragma once
// The handlers of the messages clients send, entries of the client message
// handler table. Each takes the payload (after the 3-byte header) and the
// sender's connection slot, which is the player id; the connection request
// takes the whole packet. A message from a slot without a player closes that
// connection (the connection request, the join and the peer relay aside).

#include <cstdint>

#include "raknet/BitStreamView.h"
#include "raknet/RakPeer.h"

namespace qor {

// Fills the process-wide handler table. Once, before networking starts.
void RegisterClientMessageHandlers();

// The connection request (checked, answered with message 55 and admitted at
// the download service) and the join, which creates the player; a join is
// taken only from a connection whose request was accepted.
void HandleConnectionRequest(RakNet::Packet& packet);
void HandleJoin(RakNet::BitStreamView& in, std::uint16_t sender);
// Forgets that the connection of `slot` was accepted; the disconnect path
// calls it when a connection ends.
void ForgetConnection(std::uint16_t slot);

// Chat, commands, remote events and procedures.
void HandleChatMessage(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleCommand(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleRemoteEvent(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleCallProcedure(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleProcedureResult(RakNet::BitStreamView& in, std::uint16_t sender);

// What happened in the client's game and what it asks of the server.
void HandleDeath(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleVehicleDestroyed(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleCheckpointEvent(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleColshapeEvent(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleSpawned(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleReady(RakNet::BitStreamView& in, std::uint16_t sender);
void HandlePairFlag(RakNet::BitStreamView& in, std::uint16_t sender);
void HandlePlayerByteReport(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleEntityControl(RakNet::BitStreamView& in, std::uint16_t sender);
void HandleQuit(RakNet::BitStreamView& in, std::uint16_t sender);
void HandlePeerRelay(RakNet::BitStreamView& in, std::uint16_t sender);

}  // namespace qor
