// The client messages the server understands, in the table the receive path
// dispatches game messages through.

#include "raknet/GameMessage.h"
#include "server/network/ClientMessages.h"
#include "server/network/MessageHandlers.h"

namespace qor {

// Registers one handler per message id; an id with no line here gets none from this function. A
// new message needs its ClientMessageId, a handler declared in ClientMessages.h and a line here.
void RegisterClientMessageHandlers() {
  server::MessageHandlerTable& table = server::GetMessageHandlers();
  // Typing the parameter as ViewMessageHandler fixes the handler form that is stored, and the enum
  // cast stays in one place.
  const auto set = [&table](ClientMessageId id, server::ViewMessageHandler handler) {
    table.Set(static_cast<std::uint16_t>(id), handler);
  };
  // Set without the lambda because this handler takes the whole packet: it needs the sender's
  // address and guid, and skips the header itself.
  table.Set(static_cast<std::uint16_t>(ClientMessageId::ConnectionRequest), HandleConnectionRequest);
  set(ClientMessageId::Join, HandleJoin);
  set(ClientMessageId::ChatMessage, HandleChatMessage);
  set(ClientMessageId::Command, HandleCommand);
  set(ClientMessageId::Death, HandleDeath);
  set(ClientMessageId::VehicleDestroyed, HandleVehicleDestroyed);
  set(ClientMessageId::RemoteEvent, HandleRemoteEvent);
  set(ClientMessageId::CheckpointEvent, HandleCheckpointEvent);
  set(ClientMessageId::ColshapeEvent, HandleColshapeEvent);
  set(ClientMessageId::Spawned, HandleSpawned);
  set(ClientMessageId::Ready, HandleReady);
  set(ClientMessageId::PeerRelay, HandlePeerRelay);
  set(ClientMessageId::CallProcedure, HandleCallProcedure);
  set(ClientMessageId::SetPairFlag, HandlePairFlag);
  set(ClientMessageId::PlayerByteReport, HandlePlayerByteReport);
  set(ClientMessageId::EntityControl, HandleEntityControl);
  set(ClientMessageId::Quit, HandleQuit);
  set(ClientMessageId::ProcedureResult, HandleProcedureResult);
}

}  // namespace qor
