// A connection's way in: the connection request (checked, answered with the
// server's information and admitted at the download service) and the join,
// which creates the player. Also the resources-updated broadcast.

#include <iostream>
#include <string>
#include <vector>

#include "server/ConfigKeys.h"
#include "server/PluginManager.h"
#include "server/ServerConfig.h"
#include "server/common/NameHash.h"
#include "server/network/ClientMessageSender.h"
#include "server/network/ClientMessages.h"
#include "server/network/ClientToken.h"
#include "server/network/JoinQueue.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncCache.h"
#include "server/resources/ResourceTransfer.h"
#include "server/resources/ResourcesUpdated.h"
#include "server/world/EntityCreation.h"
#include "server/world/EntityMessage.h"
#include "server/world/WireText.h"

namespace qor {

namespace AsyncHandlers {
std::vector<PlayerEntry> waitingPlayers;
}  // namespace AsyncHandlers

namespace {

// The first field of a connection request must equal this exactly; older and newer clients are
// both turned away.
constexpr std::uint32_t kProtocolVersion = 13;
constexpr std::uint32_t kBuildStamp = 0x20230611;
// Counted in bytes, not characters, so a name in a multi-byte script holds fewer letters.
constexpr std::size_t kMaxNameBytes = 96;
constexpr std::uint8_t kLastPlatform = 2;

// What messages 55 and 127 tell a client of the server; each message takes
// its copy on first use.
struct ServerInfo {
  std::uint16_t downloadPort = 0;
  std::string downloadHost;
  bool instantConnections = true;
  bool multiplierActive = false;
  std::uint16_t voiceSampleRate = 0;
  float streamDistance = 0;
  bool allowCefDebugging = false;
  bool p2p = false;
  bool hideNames = false;
  bool batchedNotices = false;

  // Without a configuration the member defaults stand.
  static ServerInfo Load() {
    ServerInfo info;
    const ServerConfig* config = GetServerConfig();
    if (config == nullptr) return info;
    // Downloads are expected one port above the game port: 22005 gives 22006. Clients are told
    // this port only when no download host is set.
    info.downloadPort = static_cast<std::uint16_t>(config->GetPort() + 1);
    info.downloadHost = config->GetFastDlHost();
    // This value follows the extrapolation setting, whatever the field is called.
    info.instantConnections = config->IsExtrapolationEnabled();
    info.multiplierActive = config->GetSyncExtrapolationMultiplier() > 0;
    // A rate of 0 is how the client learns that voice chat is off.
    info.voiceSampleRate =
        config->IsVoiceChatEnabled() ? static_cast<std::uint16_t>(config->GetVoiceChatSampleRate()) : 0;
    info.streamDistance = config->GetStreamDistance();
    info.allowCefDebugging = config->IsCefDebuggingAllowed();
    info.p2p = config->IsP2pEnabled();
    info.hideNames = config->GetBool(config->GetDocument(), config_key::kHideGlobalPlayerNames, false);
    info.batchedNotices = config->GetBool(config->GetDocument(), config_key::kBatchedPlayerNotices, false);
    return info;
  }
};

// The list hash, the download host or port, the two client switches, voice
// and stream distance: the part that 55 and 127 share.
void WriteListAndHost(RakNet::BitStream& out, const ServerInfo& info) {
  // The order and widths written here are the wire format of both messages, so a change here
  // alters both.
  out.Write(server::ResourceTransfer::GetInstance()->GetListHash());
  // One bit tells the client what follows: 1 for the host text, 0 for the 16-bit port.
  if (!info.downloadHost.empty()) {
    out.Write1();
    WriteWireText(out, info.downloadHost);
  } else {
    out.Write0();
    out.Write(info.downloadPort);
  }
  out.Write(info.instantConnections);
  // The client takes the flag; the factor it carries is always 1.
  out.Write(info.multiplierActive);
  // The float is present only after a set flag; the reader must test the flag before taking it.
  if (info.multiplierActive) out.Write(1.0f);
  out.Write(info.voiceSampleRate);
  out.Write(info.streamDistance);
}

void PrintKick(const RakNet::SystemAddress& address, const char* why) {
  std::cout << "[N] Kicking " << address.ToString(false) << ":" << address.GetPort() << " due to " << why << std::endl;
}

// Values above the last known platform fall back to 0: 2 stays 2, 3 becomes 0.
std::uint8_t Platform(std::uint8_t value) { return value > kLastPlatform ? 0 : value; }

// The connection of each slot that passed the connection request, known by
// its address; a join is taken only from such a connection.
std::vector<RakNet::SystemAddress>& AcceptedConnections() {
  // One entry for every value a 16-bit slot can take, so indexing by slot needs no range check.
  static std::vector<RakNet::SystemAddress> accepted(0x10000, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  return accepted;
}

// Comparing addresses keeps a new connection in a reused slot from inheriting the acceptance of
// the one before it. The test for the unassigned address matters because an empty slot would
// otherwise equal an empty entry and pass.
bool IsAccepted(std::uint16_t slot) {
  PlayerPeer* peer = GetPlayerPeer();
  const RakNet::SystemAddress& accepted = AcceptedConnections()[slot];
  return peer != nullptr && accepted != RakNet::UNASSIGNED_SYSTEM_ADDRESS &&
         accepted == peer->GetSystemAddressFromIndex(slot);
}

// Broadcast with the player's own address as the one to leave out, so the others hear of him and
// he does not. A hidden name goes out as empty text, which keeps the message layout the same.
void AnnounceJoin(const Player& player, bool hideName) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::PlayerJoined);
  record.stream->Write(player.GetId());
  WriteWireText(*record.stream, hideName ? std::string_view() : std::string_view(player.GetName()));
  record.Set(MEDIUM_PRIORITY, RELIABLE, 0, true, player.GetAddress());
}

}  // namespace

// Calling this for a slot that was never accepted changes nothing.
void ForgetConnection(std::uint16_t slot) { AcceptedConnections()[slot] = RakNet::UNASSIGNED_SYSTEM_ADDRESS; }

// The checks come first and each failure closes the connection and returns, so a refused client
// gets no server information, no download access and no accepted entry.
void HandleConnectionRequest(RakNet::Packet& packet) {
  const std::uint16_t sender = packet.guid.systemIndex;
  if (EntityRegistry<Player>::Get().At(sender) != nullptr) {
    CloseSender(sender, true);
    return;
  }
  // Read at the first request and kept, so later configuration changes do not reach this message.
  static const ServerInfo info = ServerInfo::Load();
  RakNet::BitStreamView in(packet.data + kGameMessageHeaderBytes, packet.length - kGameMessageHeaderBytes);
  std::uint32_t version = 0;
  if (!in.Read(version) || version != kProtocolVersion) {
    PrintKick(packet.systemAddress, "client version mismatch.");
    CloseSender(sender, true);
    return;
  }
  std::uint8_t cefDebugging = 0;
  in.Read(cefDebugging);
  if (cefDebugging != 0 && !info.allowCefDebugging) {
    PrintKick(packet.systemAddress, "\"allow-cef-debugging\" policy violation.");
    CloseSender(sender, true);
    return;
  }
  std::string serial, socialClubName;
  std::uint64_t socialClubId = 0;
  std::uint8_t platform = 0;
  // Not interpreted here; it is sent back unchanged in the answer.
  std::uint32_t clientValue = 0;
  ReadString(in, serial);
  ReadString(in, socialClubName);
  in.Read(socialClubId);
  in.Read(platform);
  in.Read(clientValue);
  const std::string ip = packet.systemAddress.ToString(false);
  // The plugins have the last word, after the version and debugging checks have passed.
  if (!PluginManager::GetInstance()->OnIncomingConnection(ip, serial, socialClubName, socialClubId,
                                                         Platform(platform))) {
    CloseSender(sender, true);
    return;
  }

  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::ConnectionAccepted);
  RakNet::BitStream& out = *record.stream;
  out.Write(sender);
  WriteListAndHost(out, info);
  out.Write(clientValue);
  out.Write(static_cast<std::uint32_t>(GetTickCount()));
  out.Write(kBuildStamp);
  out.Write(std::uint8_t{0});
  record.Set(HIGH_PRIORITY, RELIABLE, 0, false, packet.systemAddress);

  // Download access is granted by IP address, while the join is tied to the full address recorded
  // for the slot on the next line.
  server::ResourceTransfer::GetInstance()->AllowRequester(ip);
  AcceptedConnections()[sender] = packet.systemAddress;
}

void HandleJoin(RakNet::BitStreamView& in, std::uint16_t sender) {
  static const ServerInfo info = ServerInfo::Load();
  // A slot that already has a player cannot join again; this close sends no notice, unlike the
  // others here.
  if (EntityRegistry<Player>::Get().At(sender) != nullptr) {
    CloseSender(sender, false);
    return;
  }
  // A connection that the request did not accept gets no player.
  if (!IsAccepted(sender)) {
    CloseSender(sender, true);
    return;
  }
  std::string name, serial, socialClubName;
  std::uint64_t socialClubId = 0;
  std::uint8_t platform = 0;
  std::uint16_t peerPort = 0;
  // The fields must be read in the order the client writes them; the token fields, if used, follow
  // the peer bit.
  ReadString(in, name);
  ReadString(in, serial);
  ReadString(in, socialClubName);
  in.Read(socialClubId);
  in.Read(platform);
  in.Read(peerPort);
  const bool wantsPeer = in.ReadBit();
  // Only the length of the cut is used, so the name is shortened in place and not assigned from a
  // view of itself.
  name.resize(CutUtf8(name, kMaxNameBytes).size());

  static const TokenSettings tokens = TokenSettings::Load();
  std::optional<std::string> authData;
  if (tokens.id != 0) {
    authData = ReadJoinToken(in, tokens);
    // Unless the settings demand closing, a player whose token fails still joins, just without
    // authentication data.
    if (!authData && tokens.closeOnFailure) {
      CloseSender(sender, true);
      return;
    }
    // Done before the player is created, since the name is passed to CreateEntity. "Ann" with
    // payload "x" becomes "Ann\nx". The payload is copied here because it is moved into the player
    // later.
    if (authData && tokens.appendToSocialClubName) socialClubName += "\n" + *authData;
  }

  // The peer needs no null check here: IsAccepted has already returned false for a null one.
  const RakNet::SystemAddress address = GetPlayerPeer()->GetSystemAddressFromIndex(sender);
  const std::string addressText = address.ToString(false);
  // The connection slot becomes the player's id. The peer link needs both the client's wish and
  // the server's setting.
  Player* player = CreateEntity<Player>(sender, name, socialClubName, serial, socialClubId, addressText, peerPort,
                                        wantsPeer && info.p2p, Platform(platform));
  if (authData) player->SetAuthenticationData(std::move(*authData));
  // The acceptance is used up by this join; once the player is gone, the slot needs a new
  // connection request before another.
  AcceptedConnections()[sender] = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
  // With batching on, the change is only queued here and no message is sent from this function.
  if (info.batchedNotices) {
    AsyncHandlers::playerListChanges.push_back({player, sender});
  } else {
    AnnounceJoin(*player, info.hideNames);
  }
  AsyncHandlers::waitingPlayers.push_back({player, sender});
  // Raised last, so listeners find the player with his authentication data set and his join
  // already announced or queued.
  PluginManager::GetInstance()->OnPlayerJoin(player);
}

void SendResourcesUpdated() {
  static const ServerInfo info = ServerInfo::Load();
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::ResourcesUpdated);
  RakNet::BitStream& out = *record.stream;
  // The list hash is fetched anew on each call, while the rest comes from the copy taken at the
  // first one.
  WriteListAndHost(out, info);
  out.Write(kBuildStamp);
  out.Write(std::uint8_t{0});
  // Broadcast with the unassigned address leaves nobody out, so every connected client gets it.
  record.Set(HIGH_PRIORITY, RELIABLE, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
}

}  // namespace qor
