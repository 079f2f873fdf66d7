// Which players stream a vehicle: the create messages that start it, the
// messages only they receive, and the records a joining or streaming player
// gets of the vehicle.

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/network/SyncDivider.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/NearbyCells.h"
#include "server/world/RecipientList.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

// Vehicle rotations travel in radians: degrees divided by 180/pi as a float.
constexpr float kDegreesPerRadian = 57.295776f;
// Stream distances are kept squared so that range checks need no square root: 250000 is a distance
// of 500. This value applies when no configuration exists.
constexpr float kDefaultStreamDistanceSquared = 250000.0f;

// Without a configuration object the switch reads as off.
bool ConfigSwitch(std::uint64_t key) {
  const ServerConfig* config = GetServerConfig();
  return config != nullptr && config->GetBool(config->GetDocument(), key, false);
}

// The static is filled on the first call, so a later change of the setting has no effect while the
// process runs. The same holds for SearchNearbyCellsOnCreation.
bool BroadcastCreation() {
  static const bool on = ConfigSwitch(config_key::kBroadcastVehicleCreation);
  return on;
}

bool SearchNearbyCellsOnCreation() {
  static const bool on = ConfigSwitch(config_key::kGridVehicleCreation);
  return on;
}

// Unlike the two switches, this is read anew on each call, so it follows the current
// configuration.
float StreamDistanceSquared() {
  const ServerConfig* config = GetServerConfig();
  return config != nullptr ? config->GetStreamDistanceSquared() : kDefaultStreamDistanceSquared;
}

}  // namespace

// In broadcast mode the message goes to everyone and no streaming marks are set here. Otherwise
// each visited player lands in one of two lists: those out of range get record as it is, those in
// range get a second message under inRange and are marked as streaming the vehicle.
void Vehicle::SendCreateToPlayers(server::OutgoingPacketInfo& record, GameMessageId inRange) {
  if (BroadcastCreation()) {
    DeliverToAll(record, HIGH_PRIORITY, RELIABLE_ORDERED);
    return;
  }

  // Players out of range fill the list from the front, players in range from
  // the back.
  const std::size_t players = EntityRegistry<Player>::Get().Count();
  // Twice the player count leaves each list room for every player, so the two can never meet. With
  // 3 players, 2 of them in range, the in-range ids go to slots 5 and 4 and the other id to slot
  // 0. With no players the list is null, and visit returns before touching it because 0 + 0 equals
  // players.
  std::uint16_t* ids = players > 0 ? TakeIdList(2 * players) : nullptr;
  std::size_t outCount = 0;
  std::size_t inCount = 0;
  const float range = StreamDistanceSquared();
  auto visit = [&](Entity* entity) {
    if (outCount + inCount == players) return;  // a player met twice; never with consistent cells
    auto* player = static_cast<Player*>(entity);
    const _vector3<float>& at = player->GetEffectivePosition();
    const float dx = position_.x - at.x;
    const float dy = position_.y - at.y;
    // Height plays no part: only x and y are compared, and a player exactly at the range is
    // outside. The dimension must match as well.
    if (player->GetDimension() == dimension_ && dx * dx + dy * dy < range) {
      // Both sides of the relation are recorded together: the vehicle marks the player, and the
      // player notes the vehicle's id.
      SetStreamedBy(player->GetId(), true);
      player->AddStreamedId(id_);
      ids[2 * players - 1 - inCount++] = player->GetId();
    } else {
      ids[outCount++] = player->GetId();
    }
  };
  // The nearby-cells search pays off only for some stream distances; outside
  // them every player is looked at.
  if (StreamingGridApplies(SearchNearbyCellsOnCreation(), range)) {
    ForEachPlayerInNearbyCells(position_.x, position_.y, visit);
  } else {
    for (Entity* player : EntityRegistry<Player>::Get().Live()) visit(player);
  }

  DeliverToIdList(record, ids, outCount, HIGH_PRIORITY, RELIABLE_ORDERED);
  if (inCount == 0) return;

  // The players in range get the same message under the in-range id, with
  // where the vehicle stands.
  server::OutgoingPacketInfo& near = BeginDirectMessage(inRange);
  const RakNet::BitStream& created = *record.stream;
  const RakNet::BitSize_t headerBits = kGameMessageHeaderBytes * 8;
  // Only the body is copied, since record's own header carries the other message id. The length is
  // counted in bits so that a partly filled last byte keeps its exact size, and false keeps the
  // bits aligned as the stream stored them.
  near.stream->WriteBits(created.GetData() + kGameMessageHeaderBytes, created.GetNumberOfBitsUsed() - headerBits,
                         false);
  FixedFields()
      .Put(position_)
      .Put(rotation_.x / kDegreesPerRadian)
      .Put(rotation_.y / kDegreesPerRadian)
      .Put(rotation_.z / kDegreesPerRadian)
      .AppendTo(*near.stream);
  // The in-range ids fill the last inCount slots, so their list starts that far before the end: 6
  // - 2 = slot 4 in the example above.
  DeliverToIdList(near, ids + 2 * players - inCount, inCount, HIGH_PRIORITY, RELIABLE_ORDERED);
}

// The index into streamedBy_ is the player id. One pass counts the marks to size the list and a
// second fills it; the n < count test keeps the second pass inside the list even if it meets more
// marks than were counted.
void Vehicle::SendToStreamedPlayers(server::OutgoingPacketInfo& record, bool fromWorker) {
  std::size_t count = 0;
  for (std::uint16_t id = 0; id < streamedByCount_; ++id) count += streamedBy_[id] != 0 ? 1 : 0;
  std::uint16_t* ids = count > 0 ? TakeIdList(count, fromWorker) : nullptr;
  std::size_t n = 0;
  for (std::uint16_t id = 0; id < streamedByCount_ && n < count; ++id) {
    if (streamedBy_[id] != 0) ids[n++] = id;
  }
  DeliverToIdList(record, ids, n, MEDIUM_PRIORITY, RELIABLE);
}

// Works like SendToStreamedPlayers but leaves out one player id. It also sends the record itself;
// the collected ids are not handed back.
void Vehicle::CollectStreamedPlayerIds(server::OutgoingPacketInfo& record, std::uint16_t excluded) {
  std::size_t count = 0;
  for (std::uint16_t id = 0; id < streamedByCount_; ++id) count += streamedBy_[id] != 0 && id != excluded ? 1 : 0;
  std::uint16_t* ids = count > 0 ? TakeIdList(count) : nullptr;
  std::size_t n = 0;
  for (std::uint16_t id = 0; id < streamedByCount_ && n < count; ++id) {
    if (streamedBy_[id] != 0 && id != excluded) ids[n++] = id;
  }
  DeliverToIdList(record, ids, n, MEDIUM_PRIORITY, RELIABLE);
}

bool Vehicle::IsStreamed(zavo::IPlayer* player) const { return player != nullptr && IsStreamedBy(player->GetId()); }

// A mark whose registry slot holds no player is skipped, so the result has no null entries. The
// SlotLimit test keeps the lookup within the registry's slots.
std::vector<zavo::IPlayer*> Vehicle::GetStreamedPlayers() const {
  std::vector<zavo::IPlayer*> players;
  const EntityRegistry<Player>& registry = EntityRegistry<Player>::Get();
  for (std::uint16_t id = 0; id < streamedByCount_ && id < registry.SlotLimit(); ++id) {
    if (streamedBy_[id] == 0) continue;
    if (Player* player = registry.At(id)) players.push_back(player);
  }
  return players;
}

// The record is built once and then copied for each reader until it is marked invalid. While it is
// valid the fields are not looked at, so a change to any field written here shows up only after
// the record has been invalidated. The order of the writes is the wire order.
void Vehicle::WriteSnapshot(RakNet::BitStream& out) {
  RakNet::BitStream& record = CreateRecord();
  if (!IsCreateRecordValid()) {
    record.Reset();
    WriteBaseFields(record);
    WriteWireText(record, numberPlate_);
    WriteColors(record);
    WriteVariables(record);
    WriteModifications(record);
    record.Write(extras_);
    MarkCreateRecordValid();
  }
  out.WriteBits(record.GetData(), record.GetNumberOfBitsUsed(), false);
}

void Vehicle::WriteSync(RakNet::BitStream& out, bool useSavedPosition) const {
  constexpr std::uint16_t kHasStateBlock = 1 << 2;
  constexpr std::uint16_t kHasExtrasBlock = 1 << 3;
  constexpr std::uint16_t kControllerFlag = 1 << 8;
  constexpr std::uint16_t kLocked = 1 << 9;
  // Only the low four extras flags cause the block to be sent. Flags of 0x10 alone give 0x10 &
  // 0x0F = 0 and no block; 0x11 sends it, and the writer then includes the 0x10 part too.
  constexpr std::uint16_t kReportedExtras = 0x0F;

  std::uint16_t flags = 0;
  if (syncData_.flags != 0) flags |= kHasStateBlock;
  if ((syncExtras_.flags & kReportedExtras) != 0) flags |= kHasExtrasBlock;
  if (controllerFlag_ != 0) flags |= kControllerFlag;
  if (locked_ != 0) flags |= kLocked;

  // The flags go out before the optional blocks because they tell the reader which blocks follow.
  // A rotation of 90 degrees travels as 90 / 57.295776, about 1.5708.
  FixedFields()
      .Put(useSavedPosition ? savedPosition_ : position_)
      .Put(rotation_.x / kDegreesPerRadian)
      .Put(rotation_.y / kDegreesPerRadian)
      .Put(rotation_.z / kDegreesPerRadian)
      .Put(controller_)
      .Put(flags)
      .AppendTo(out);
  if ((flags & kHasStateBlock) != 0) WriteVehicleSyncData(syncData_, out);
  if ((flags & kHasExtrasBlock) != 0) WriteVehicleSyncExtras(syncExtras_, out);
}

}  // namespace qor
