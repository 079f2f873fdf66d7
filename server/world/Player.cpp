// The player object: construction and destruction, identity, kicking and
// banning, the client's reported state, transport statistics and the
// streaming queries.

#include "server/world/Player.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "server/PluginManager.h"
#include "server/ServerConfig.h"
#include "server/network/SyncCache.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/GameState.h"
#include "server/world/JoinedSlots.h"
#include "server/world/PlayerPeer.h"
#include "server/world/StreamTables.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

// Why a pending procedure call ends without an answer.
constexpr std::uint8_t kRejectPlayerLeft = 2;

constexpr std::uint32_t kDefaultMaxStreamedPlayers = 255;

// Read once per process: every player starts with the same limit.
std::uint32_t ConfiguredMaxStreamedPlayers() {
  // The initialiser runs on the first call only, when the first player is constructed. The
  // configuration must be in place by then: without one the default of 255 stays for the rest of
  // the process.
  static const std::uint32_t limit = [] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr ? static_cast<std::uint32_t>(config->GetMaxStreamedPlayers())
                             : kDefaultMaxStreamedPlayers;
  }();
  return limit;
}

Player* PlayerAt(std::uint16_t id) { return EntityRegistry<Player>::Get().At(id); }

}  // namespace

std::string_view ActionName(std::uint8_t action) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "stopped",  "aiming",  "reloading",  "moving", "moving_aiming",    "moving_reloaing", "jumping",  "climbing",
      "parachuting", "diving", "ragdoll", "entering_vehicle", "exiting_vehicle", "in_cover", "aiming_from_cover",
  };
  // Actions 0 to 14 have a name; 15 and above read as "stopped".
  return action < kNames.size() ? kNames[action] : kNames[0];
}

Player::Player(std::uint16_t id, const std::string& name, const std::string& socialClubName,
               const std::string& serial, std::uint64_t socialClubId, std::string_view addressText,
               std::uint16_t sharedPort, bool shareAddress, std::uint8_t gameType)
    : IPlayer(id) {
  name_ = name;
  socialClubName_ = socialClubName;
  serial_ = serial;
  socialClubId_ = socialClubId;
  gameType_ = gameType;
  addressText_.assign(addressText);
  // Bytes that do not parse keep their zero.
  std::sscanf(addressText_.c_str(), "%hhu.%hhu.%hhu.%hhu", &ipv4_[0], &ipv4_[1], &ipv4_[2], &ipv4_[3]);
  sharedPort_ = sharedPort;
  shareAddress_ = shareAddress;

  // The player id doubles as the transport's system index. The address found here is what every
  // later send, ping and disconnect of this player uses.
  if (PlayerPeer* peer = GetPlayerPeer()) address_ = peer->GetSystemAddressFromIndex(id);

  weapons_.emplace_back(kUnarmed, 0);
  maxStreamedPlayers_ = ConfiguredMaxStreamedPlayers();

  StreamTables& tables = WorldState::GetInstance().GetStreamTables();
  streamRow_ = tables.Row(id);
  if (streamRow_ != nullptr) streamRowSize_ = tables.RowCount();
  if (PairFlagMatrix* matrix = GetPairFlagMatrix(); matrix != nullptr && (pairFlags_ = matrix->Row(id))) {
    pairFlagCount_ = matrix->Players();
    // The row is the matrix's memory for this id, not the player's own, so flags left by an
    // earlier holder of the id are cleared to match the empty pairedIds_.
    std::memset(pairFlags_, 0, pairFlagCount_);
  }

  model_ = kFreemodeMaleModel;
  syncState_.flags = PlayerSyncState::kNoHealthYet;

  // Needs the address and the stream row, so it comes after both are set. Without a peer the entry
  // gets an MTU of 576.
  if (IsThreadedSyncMode()) {
    const PlayerPeer* peer = GetPlayerPeer();
    const int mtu = peer != nullptr ? peer->GetMTUSize(address_) : 576;
    SyncCache::SetEntry(id, true, streamRow_, static_cast<std::uint16_t>(mtu), address_);
    SyncCache::SetPing(id, static_cast<std::uint16_t>(GetPing()));
  }

  // Last: nothing after it may fail, or the registry would keep a player
  // that was never built.
  EntityRegistry<Player>::Get().Insert(this);
  SetSlotJoined(id, true);
}

Player::~Player() {
  destroying_ = true;
  SetSlotJoined(id_, false);
  // Takes the stream row pointer out of the cache before RemovePlayer, at the end, clears this
  // player from the tables.
  if (IsThreadedSyncMode()) SyncCache::SetEntry(id_, false, nullptr, 0, address_);
  ForgetLeavingVoiceTarget();

  if (!pendingProcedures_.empty()) {
    PluginManager* manager = PluginManager::GetInstance();
    for (const PendingProcedure& call : pendingProcedures_) {
      // A throwing handler must not end the process from a destructor: it is
      // reported and the remaining calls are still rejected.
      try {
        manager->OnRejectRpc(this, call.procedureHash, call.callId, kRejectPlayerLeft);
      } catch (const std::exception& e) {
        std::cout << e.what() << '\n' << std::flush;
      } catch (...) {
        std::cout << "Unknown exception in a procedure-rejected handler\n" << std::flush;
      }
    }
  }

  if (vehicle_ != nullptr) LeaveVehicleOnDestroy();

  // Clears this player's flag at everyone it was paired with, so that a later player with the same
  // id does not inherit the pairing. The player itself is skipped: SetPairFlag would erase from
  // the very list being walked. Ids whose player has already gone give null.
  for (std::uint16_t other : pairedIds_) {
    if (Player* player = PlayerAt(other); player != nullptr && player != this) player->SetPairFlag(id_, false);
  }

  WorldState::GetInstance().GetStreamTables().RemovePlayer(id_);
}

// --- connection ---

void Player::Disconnect(bool notify) {
  if (PlayerPeer* peer = GetPlayerPeer()) {
    peer->CloseConnection(RakNet::AddressOrGUID(address_), notify, 0, LOW_PRIORITY);
  }
}

void Player::Kick(const char* reason) {
  // A null or empty reason keeps the one stored earlier.
  if (reason != nullptr && reason[0] != '\0') kickReason_ = reason;
  // Read before kicked_ is set: the first kick sends the client a disconnect notification, while a
  // further one, also after KickSilent, closes without it.
  const bool notify = !kicked_;
  kicked_ = true;
  Disconnect(notify);
}

void Player::KickSilent(const char* reason) {
  if (reason != nullptr && reason[0] != '\0') kickReason_ = reason;
  kicked_ = true;
  Disconnect(false);
}

void Player::BanAddress() {
  // The address is written without its port, so the ban covers every connection from that IP; a
  // duration of 0 means it does not expire.
  if (PlayerPeer* peer = GetPlayerPeer()) peer->AddToBanList(address_.ToString(false), 0);
}

void Player::Ban(const char* reason) {
  // The ban is in place before the connection closes, so an immediate reconnect is already
  // refused.
  BanAddress();
  Kick(reason);
}

int Player::GetPing() const {
  const PlayerPeer* peer = GetPlayerPeer();
  // Without a peer the ping is -1, which a caller can tell from a real 0; packet loss has no such
  // mark and reads 0.
  return peer != nullptr ? peer->GetLastPing(RakNet::AddressOrGUID(address_)) : -1;
}

float Player::GetPacketLoss() const {
  const PlayerPeer* peer = GetPlayerPeer();
  return peer != nullptr ? peer->GetPacketLossLastSecond(address_) : 0.0f;
}

std::string Player::GetIp() const {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ipv4_[0], ipv4_[1], ipv4_[2], ipv4_[3]);
  return text;
}

std::string_view Player::GetGameTypeName() const {
  switch (gameType_) {
    case kSteam: return "steam";
    case kEpic: return "epic";
    // Any other value of gameType_ also ends up here.
    default: return "rgsc";
  }
}

// The last step of the setters that message only this client: BeginDirectMessage gives the record,
// the setter fills its stream, and this sets the delivery with the player's own address as target.
void Player::DeliverToSelf(server::OutgoingPacketInfo& record, PacketPriority priority,
                           PacketReliability reliability) const {
  record.Set(priority, reliability, 0, false, address_);
}

// --- identity and reported state ---

void Player::SetName(const std::string& name) {
  // The cached create record contains the name, so it has to be built again for players who join
  // later.
  createRecordValid_ = false;
  name_ = name;
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetPlayerName);
  record.stream->Write(id_);
  WriteWireText(*record.stream, name_);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetHeading(float heading) {
  // The record holds no rotation: it stays valid.
  rotation_.z = heading;
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetEntityRotation);
  // No id is written: the message goes to this player alone, so the kind and the heading are
  // enough.
  FixedFields().Put(entity_t::Player).Put(heading).AppendTo(*record.stream);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

float Player::GetHealth() const {
  if (syncState_.flags & PlayerSyncState::kNoHealthYet) return 100.0f;
  // The mask drops the bits that are not health. The cast to int comes before the subtraction, so
  // a value below the offset gives a negative health instead of wrapping around.
  return static_cast<float>(static_cast<int>(syncState_.health & PlayerSyncState::kHealthMask) -
                            PlayerSyncState::kHealthOffset);
}

float Player::GetArmour() const {
  if (syncState_.flags & PlayerSyncState::kNoArmourYet) return 0.0f;
  return static_cast<float>(syncState_.armour);
}

// Health and armour are only asked of the client: the getters follow once
// the client reports the new value.
void Player::SetHealth(float health) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetHealth);
  FixedFields().Put(health).AppendTo(*record.stream);
  DeliverToSelf(record, HIGH_PRIORITY, RELIABLE);
}

void Player::SetArmour(float armour) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetArmour);
  FixedFields().Put(armour).AppendTo(*record.stream);
  DeliverToSelf(record, HIGH_PRIORITY, RELIABLE);
}

std::string Player::GetAction() const {
  // Being seated wins over the reported action, which is not looked at in that case.
  if (vehicleState_ == kSeated) return "in_vehicle";
  return std::string(ActionName(action_));
}

void Player::SetOutgoingSyncDisabled(bool disabled) {
  // An unchanged value returns early, so the cache is touched only on a real switch.
  if (disabled == outgoingSyncDisabled_) return;
  outgoingSyncDisabled_ = disabled;
  SyncCache::SetOutgoingSyncDisabled(id_, disabled);
}

// --- streaming and pairing ---

bool Player::IsStreamed(zavo::IEntity* entity) const {
  return entity != nullptr && IsIdStreamed(entity->GetId()) != 0;
}

std::uint8_t Player::IsIdStreamed(std::uint16_t id) const {
  // The row has a byte per player id only; an entity of another kind may
  // have any id.
  return streamRow_ != nullptr && id < streamRowSize_ ? streamRow_->streamed[id] : 0;
}

std::vector<zavo::IPlayer*> Player::GetStreamedPlayers() const {
  std::vector<zavo::IPlayer*> players;
  if (streamRow_ == nullptr) return players;
  players.reserve(streamRow_->players.size());
  for (std::uint16_t id : streamRow_->players) {
    // An id in the row whose player no longer exists is left out, so the result can be shorter
    // than the row's list.
    if (Player* player = PlayerAt(id)) players.push_back(player);
  }
  return players;
}

// Keeps two views in step: a byte per player id for quick lookup and pairedIds_ for walking the
// pairs. Only this player's side changes; the other player's row needs its own call. Without a
// row, or for an id beyond it, nothing happens.
void Player::SetPairFlag(std::uint16_t otherId, bool flag) {
  if (pairFlags_ == nullptr || otherId >= pairFlagCount_) return;
  const std::uint8_t value = flag ? 1 : 0;
  // Also keeps pairedIds_ free of duplicates: setting the flag for id 7 twice adds 7 once, so a
  // single clear removes the pair fully.
  if (pairFlags_[otherId] == value) return;
  pairFlags_[otherId] = value;
  if (flag) {
    pairedIds_.push_back(otherId);
  } else {
    std::erase(pairedIds_, otherId);
  }
}

}  // namespace qor
