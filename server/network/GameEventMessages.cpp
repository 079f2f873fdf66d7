// What clients report of their game (deaths, destroyed vehicles, checkpoint
// and colshape crossings, spawning, loading done, one-byte reports) and what
// they ask of the server (pair flags, control of vehicles and peds, the quit
// notice, relaying data to other clients). Death, checkpoint and colshape
// reports are the client's word: the server does not check them against its
// own idea of the world.

#include <vector>

#include "server/PluginManager.h"
#include "server/ServerConfig.h"
#include "server/network/ClientMessageSender.h"
#include "server/network/ClientMessages.h"
#include "server/network/SendQueues.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/EntityMessage.h"
#include "server/world/Ped.h"
#include "server/world/RecipientList.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

constexpr std::uint8_t kVehicleKind = 1;
constexpr std::uint8_t kPedKind = 10;
constexpr std::uint8_t kPedFixedController = 0x08;
// A vehicle changes hands only when the requester is closer by more than
// this, in squared distance units: control does not flap between two
// drivers at nearly the same distance.
constexpr float kVehicleTakeOverMargin = 225.0f;

// The killer id that follows a set flag; null for a free slot.
Player* ReadKiller(RakNet::BitStreamView& in) {
  if (!in.ReadBit()) return nullptr;
  std::uint16_t id = 0;
  if (!in.Read(id)) return nullptr;
  return EntityRegistry<Player>::Get().At(id);
}

float SquaredDistance(const _vector3<float>& a, const _vector3<float>& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

bool IsP2pEnabled() {
  static const bool enabled = [] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr && config->IsP2pEnabled();
  }();
  return enabled;
}

// The take-over rule: whether `requester` takes `entity` from its current
// controller `current`.
bool TakesOver(const Entity& entity, const Player& current, const Player& requester, bool vehicle) {
  const float toCurrent = SquaredDistance(entity.GetEffectivePosition(), current.GetEffectivePosition());
  const float toRequester = SquaredDistance(entity.GetEffectivePosition(), requester.GetEffectivePosition());
  if (vehicle) return toCurrent > toRequester && toCurrent - toRequester > kVehicleTakeOverMargin;
  return toCurrent > toRequester;
}

// The controller change a take or give-up request asks for; false when none.
bool ResolveControl(const Entity& entity, Player* current, Player& sender, bool take, bool vehicle,
                    Player*& next) {
  if (!take) {
    if (entity.GetController() != sender.GetId()) return false;
    next = nullptr;
    return true;
  }
  if (current == &sender) return false;
  if (current != nullptr && !TakesOver(entity, *current, sender, vehicle)) return false;
  next = &sender;
  return true;
}

// Checkpoint and colshape reports: an existing entity's id and the bit, 1
// entered, 0 left.
template <class Kind, class Interface>
void RaiseCrossing(RakNet::BitStreamView& in, std::uint16_t sender,
                   void (PluginManager::*enter)(zavo::IPlayer*, Interface*),
                   void (PluginManager::*exit)(zavo::IPlayer*, Interface*)) {
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  std::uint16_t id = 0xFFFF;
  in.Read(id);
  Kind* entity = EntityRegistry<Kind>::Get().At(id);
  if (entity == nullptr) return;
  (PluginManager::GetInstance()->*(in.ReadBit() ? enter : exit))(player, entity);
}

}  // namespace

void HandleDeath(RakNet::BitStreamView& in, std::uint16_t sender) {
  std::uint32_t reason = 0;
  in.Read(reason);
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  Player* killer = ReadKiller(in);
  PluginManager::GetInstance()->OnPlayerDeath(player, reason, killer);
}

void HandleVehicleDestroyed(RakNet::BitStreamView& in, std::uint16_t sender) {
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  std::uint16_t id = 0xFFFF;
  in.Read(id);
  Vehicle* vehicle = EntityRegistry<Vehicle>::Get().At(id);
  if (vehicle == nullptr || vehicle->GetController() != player) return;
  std::uint32_t reason = 0;
  in.Read(reason);
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::ExplodeVehicle);
  record.stream->Write(id);
  vehicle->CollectStreamedPlayerIds(record, sender);
  Player* killer = ReadKiller(in);
  PluginManager::GetInstance()->OnVehicleDeath(vehicle, reason, killer);
}

void HandleCheckpointEvent(RakNet::BitStreamView& in, std::uint16_t sender) {
  RaiseCrossing<Checkpoint>(in, sender, &PluginManager::OnPlayerEnterCheckpoint,
                            &PluginManager::OnPlayerExitCheckpoint);
}

void HandleColshapeEvent(RakNet::BitStreamView& in, std::uint16_t sender) {
  RaiseCrossing<Colshape>(in, sender, &PluginManager::OnPlayerEnterColshape, &PluginManager::OnPlayerExitColshape);
}

void HandleSpawned(RakNet::BitStreamView&, std::uint16_t sender) {
  Player* player = SenderOrClose(sender);
  if (player != nullptr) PluginManager::GetInstance()->OnPlayerSpawn(player);
}

void HandleReady(RakNet::BitStreamView&, std::uint16_t sender) {
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  if (player->IsReady()) {
    CloseSender(sender, true);
    return;
  }
  player->SetReady();
  PluginManager::GetInstance()->OnPlayerReady(player);
}

void HandlePairFlag(RakNet::BitStreamView& in, std::uint16_t sender) {
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  std::uint16_t otherId = 0xFFFF;
  in.Read(otherId);
  Player* other = EntityRegistry<Player>::Get().At(otherId);
  if (other == nullptr || other == player) return;
  const bool flag = in.ReadBit();
  player->SetPairFlag(otherId, flag);
  other->SetPairFlag(sender, flag);
}

void HandlePlayerByteReport(RakNet::BitStreamView& in, std::uint16_t sender) {
  Player* player = SenderOrClose(sender);
  if (player == nullptr) return;
  std::uint8_t value = 0;
  in.Read(value);
  PluginManager::GetInstance()->OnPlayerClientByte(player, value);
}

void HandleEntityControl(RakNet::BitStreamView& in, std::uint16_t sender) {
  Player* player = SenderOrClose(sender);
  if (player == nullptr || !player->CanRequestEntityControl()) return;
  std::uint8_t kind = 0;
  std::uint16_t id = 0xFFFF;
  in.Read(kind);
  in.Read(id);
  const bool take = in.ReadBit();
  Player* next = nullptr;
  if (kind == kVehicleKind) {
    Vehicle* vehicle = EntityRegistry<Vehicle>::Get().At(id);
    if (vehicle == nullptr || vehicle->GetControllerFlag() != 0) return;
    if (ResolveControl(*vehicle, vehicle->GetController(), *player, take, true, next)) vehicle->SetController(next, 0);
  } else if (kind == kPedKind) {
    Ped* ped = EntityRegistry<Ped>::Get().At(id);
    if (ped == nullptr || (ped->GetFlags() & kPedFixedController) != 0) return;
    if (ResolveControl(*ped, ped->GetController(), *player, take, false, next)) ped->SetController(next, 0);
  }
}

void HandleQuit(RakNet::BitStreamView&, std::uint16_t sender) {
  // The player leaves when the transport reports the disconnection.
  Player* player = SenderOrClose(sender);
  if (player != nullptr) player->SetQuitRequested();
}

void HandlePeerRelay(RakNet::BitStreamView& in, std::uint16_t sender) {
  if (!IsP2pEnabled()) return;
  if (SenderOrClose(sender) == nullptr) return;
  std::uint16_t count = 0;
  in.Read(count);
  const ServerConfig* config = GetServerConfig();
  const std::uint16_t maxPlayers = config != nullptr ? config->GetMaxPlayers() : 0;
  if (count == 0 || count >= maxPlayers) return;
  // Only joined players, each once: the list goes to the transport as slot
  // indices, and a slot without a player may be a connection that never
  // joined.
  EntityRegistry<Player>& players = EntityRegistry<Player>::Get();
  static std::vector<std::uint8_t> listed(0x10000, 0);
  std::uint16_t* ids = TakeIdList(count);
  std::size_t kept = 0;
  bool whole = true;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t id = 0xFFFF;
    if (!in.Read(id)) {
      whole = false;
      break;
    }
    if (players.At(id) == nullptr || listed[id] != 0) continue;
    listed[id] = 1;
    ids[kept++] = id;
  }
  for (std::size_t k = 0; k < kept; ++k) listed[ids[k]] = 0;
  if (!whole) return;
  if (kept == 0) return;
  in.AlignReadToByteBoundary();
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::PeerRelay);
  record.stream->Write(sender);
  const unsigned rest = in.GetNumberOfUnreadBits() / 8;
  if (rest > 0) record.stream->Write(reinterpret_cast<const char*>(in.GetData() + in.GetReadOffset() / 8), rest);
  DeliverToIdList(record, ids, kept, MEDIUM_PRIORITY, RELIABLE);
}

}  // namespace qor
