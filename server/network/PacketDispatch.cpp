/*
 * Takes received packets on the main thread and routes each by its first byte.
 * ProcessIncomingPackets gathers batches from the sync thread's hand-over or straight from the
 * transport, and HandlePacket then deals with connection events here, sends game messages to the
 * message table and looks up the rest in g_handlers. Packet memory belongs to the peer, so
 * processed and dropped batches both go back through DeallocatePackets. Batches left by a throwing
 * handler stay in a process-wide holder between calls.
 */
#include "server/network/PacketDispatch.h"

#include <cstring>
#include <iostream>

#include "raknet/BitStreamView.h"
#include "raknet/MessageIdentifiers.h"
#include "server/ConfigKeys.h"
#include "server/PluginManager.h"
#include "server/ServerConfig.h"
#include "server/common/NameHash.h"
#include "server/network/ClientMessages.h"
#include "server/network/JoinQueue.h"
#include "server/network/MessageHandlers.h"
#include "server/network/NetSyncThread.h"
#include "server/network/Network.h"
#include "server/network/ReceivedBatches.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncPacketIds.h"
#include "server/network/SyncCache.h"
#include "server/resources/ResourceTransfer.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"

namespace qor {

namespace AsyncHandlers {
// HandleDisconnect adds an entry with a null first member and the player's id for somebody who
// left, when batched notices are on.
std::vector<PlayerEntry> playerListChanges;
}  // namespace AsyncHandlers

namespace {


// Indexed by the packet's first byte; 256 entries cover every value, so no range check is needed.
// The ids named in HandlePacket's switch never get here.
PacketHandler g_handlers[256] = {};

// The fallback also applies when no configuration is loaded.
bool ReadBool(std::uint64_t key, bool fallback) {
  const ServerConfig* config = GetServerConfig();
  return config != nullptr ? config->GetBool(config->GetDocument(), key, fallback) : fallback;
}

bool ConnectionLogOn() {
  // Read at the first call and then fixed for the life of the process, as are the two switches
  // below.
  static const bool on = ReadBool(config_key::kEnablePlayerConnectionLogging, true);
  return on;
}

bool BatchedNoticesOn() {
  static const bool on = ReadBool(config_key::kBatchedPlayerNotices, false);
  return on;
}

bool PeerToPeerOn() {
  static const bool on = ReadBool(config_key::kEnableP2p, false);
  return on;
}

Player* PlayerOf(const RakNet::Packet& packet) { return EntityRegistry<Player>::Get().At(packet.guid.systemIndex); }

// The port is left out of the comparison, so several players behind one address all match.
bool IsJoinedAddress(const RakNet::SystemAddress& address) {
  bool found = false;
  EntityRegistry<Player>::Get().ForEach([&](Player* player) {
    if (player->GetAddress().EqualsExcludingPort(address)) found = true;
  });
  return found;
}

// "Tell the system in slot N my address": only between joined players, and
// only when the owner allows addresses to be shared at all, so that nobody can
// learn a player's address or send the reply at someone else.
void AnswerAddressQuery(RakNet::Packet& packet) {
  // The message id is skipped. HandlePacket has already turned away empty packets, so the length
  // cannot wrap below zero.
  RakNet::BitStreamView in(packet.data + 1, packet.length - 1);
  std::uint8_t kind = 0;
  std::uint16_t index = 0xFFFF;
  in.Read(kind);
  in.Read(index);
  if (kind != ID_PEER_ADDRESS || index == 0xFFFF) return;
  if (!PeerToPeerOn() || EntityRegistry<Player>::Get().At(index) == nullptr || !IsJoinedAddress(packet.systemAddress))
    return;
  RakNet::RakPeer* peer = GetPeer();
  if (peer == nullptr) return;
  const RakNet::SystemAddress target = peer->GetSystemAddressFromIndex(index);
  // The slot can have a player in the registry while the transport has no address for it; there is
  // then nobody to send to.
  if (target == RakNet::UNASSIGNED_SYSTEM_ADDRESS) return;

  char text[32];
  packet.systemAddress.ToString(false, text, '|');
  const std::uint16_t length = static_cast<std::uint16_t>(std::strlen(text));
  server::OutgoingPacketInfo* record = server::AllocateOutgoingPacket();
  RakNet::BitStream& out = *record->stream;
  // The message is the id, a 16-bit text length, the text without a terminator and the port, which
  // the text leaves out. An eight-character text gives 1 + 2 + 8 + 2 = 13 bytes.
  out.Write(static_cast<std::uint8_t>(ID_PEER_ADDRESS));
  out.Write(length);
  out.Write(text, length);
  out.Write(static_cast<std::uint16_t>(packet.systemAddress.GetPort()));
  // Goes to the system in the requested slot, not back to the asker, who learns no address from
  // it.
  record->Set(HIGH_PRIORITY, RELIABLE, 0, false, target);
}

void LogIncomingConnection(const RakNet::Packet& packet) {
  if (!ConnectionLogOn()) return;
  std::cout << "[N] Incoming connection from " << packet.systemAddress.ToString(false) << '\n' << std::flush;
}

}  // namespace

void SetPacketHandler(std::uint8_t id, PacketHandler handler) { g_handlers[id] = handler; }

void HandleDisconnect(RakNet::Packet& packet, std::uint8_t exitType) {
  // A connection that never became a player skips this block and gets only the connection cleanup
  // below.
  if (Player* player = PlayerOf(packet)) {
    const std::uint16_t id = player->GetId();
    if (BatchedNoticesOn()) {
      AsyncHandlers::playerListChanges.push_back(AsyncHandlers::PlayerEntry{nullptr, id});
    } else {
      server::OutgoingPacketInfo* record = server::AllocateOutgoingPacket();
      record->stream->WriteGameMessageHeader(GameMessageId::PlayerLeft);
      record->stream->Write(id);
      record->Set(MEDIUM_PRIORITY, RELIABLE, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
      // Must follow Set, which resets the guid. With broadcast on, the target is the one system
      // left out, so everybody but the leaver is told.
      record->target = RakNet::AddressOrGUID(packet.guid);
    }
    // A kicked player's connection may end as a plain disconnect or a loss; the flag turns either
    // into exit type 2, which also passes the kick reason on.
    if (player->IsKicked()) exitType = 2;
    // The slot is released even when a quit handler throws; the exception
    // still reaches the main loop.
    struct Release {
      std::uint16_t id;
      // Runs at the end of the enclosing block, so the player still exists during OnPlayerQuit and
      // the slot is free before ForgetConnection is called.
      ~Release() { EntityRegistry<Player>::Get().Release(id); }
    } release{id};
    PluginManager::GetInstance()->OnPlayerQuit(player, exitType, exitType == 2 ? player->GetKickReason() : nullptr);
  }
  ForgetConnection(packet.guid.systemIndex);
  char text[32];
  packet.systemAddress.ToString(false, text, '|');
  // Uses the address text without its port, so the entry is not tied to one connection's port.
  server::ResourceTransfer::GetInstance()->DisallowRequester(text);
  if (ConnectionLogOn()) {
    std::cout << "[N] " << text << ':' << packet.systemAddress.GetPort() << " has been disconnected." << '\n'
              << std::flush;
  }
}

void HandlePacket(RakNet::Packet& packet) {
  if (packet.length == 0 || packet.data == nullptr) return;
  switch (packet.data[0]) {
    case ID_NEW_INCOMING_CONNECTION:
      LogIncomingConnection(packet);
      return;
    case ID_DISCONNECTION_NOTIFICATION:
      HandleDisconnect(packet, 0);
      return;
    case ID_CONNECTION_LOST:
      HandleDisconnect(packet, 1);
      return;
    case ID_CONNECTION_BANNED:
      HandleDisconnect(packet, 2);
      return;
    case ID_ADVERTISE_SYSTEM:
      AnswerAddressQuery(packet);
      return;
    case ID_GAME_MESSAGE:
      server::DispatchGameMessage(server::GetMessageHandlers(), packet);
      return;
    default:
      if (PacketHandler handler = g_handlers[packet.data[0]]) handler(packet);
      return;
  }
}

namespace {

// The main thread's packets taken over and not finished: kept between calls
// only when a handler threw. Lives to the end of the process.
ReceivedBatches& Received() {
  static ReceivedBatches* received = new ReceivedBatches();
  return *received;
}

}  // namespace

void ProcessIncomingPackets() {
  RakNet::RakPeer* peer = GetPeer();
  if (peer == nullptr) return;
  ReceivedBatches& received = Received();
  if (IsThreadedSyncMode()) {
    if (received.List().empty()) {
      // With nothing left over, the hand-over can work on the main list directly.
      GetPacketHandOver().Exchange(received.List());
    } else {
      static std::vector<PacketBatch>* incoming = new std::vector<PacketBatch>();
      // Leftover batches must not go into the exchange, so new ones arrive in a second vector and
      // are then added to the list.
      GetPacketHandOver().Exchange(*incoming);
      received.Add(*incoming);
    }
  } else {
    PacketBatch batch;
    peer->ReceiveAll(batch);
    if (batch.empty()) return;
    // No sync thread has seen these packets. The sync handlers relay only what is not marked 1, so
    // the mark is cleared before dispatch.
    for (RakNet::Packet* packet : batch) packet->preHandled = 0;
    received.List().push_back(std::move(batch));
  }
  received.Process([](RakNet::Packet& packet) { HandlePacket(packet); },
                   [peer](RakNet::Packet** packets, unsigned count) { peer->DeallocatePackets(packets, count); });
}

void DropReceivedPackets(RakNet::RakPeer& peer) {
  ReceivedBatches& received = Received();
  std::vector<PacketBatch> handedOver;
  // Both sources, the leftovers and the batches not yet taken over, end up in one list, and a
  // single Drop returns them without calling HandlePacket.
  GetPacketHandOver().Exchange(handedOver);
  received.Add(handedOver);
  received.Drop([&peer](RakNet::Packet** packets, unsigned count) { peer.DeallocatePackets(packets, count); });
}

}  // namespace qor
