// What clients report on foot: their own player (138) and the peds the
// server lets them control (147).

#include "raknet/BitStreamView.h"
#include "server/PluginManager.h"
#include "server/network/ClientMessageSender.h"
#include "server/network/SyncCache.h"
#include "server/network/SyncHandlers.h"
#include "server/network/SyncReaders.h"
#include "server/network/SyncRelays.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Ped.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

// The bits of the flags word that tells which sections follow. Sections come in the order the
// handlers read them, not in bit order: blocks A and B (0x0100) precede block C (0x0010).
constexpr std::uint16_t kHasPosition = 0x0001;
constexpr std::uint16_t kHasHeading = 0x0002;
constexpr std::uint16_t kHasWeapon = 0x0004;
constexpr std::uint16_t kHasPedState = 0x0008;
constexpr std::uint16_t kHasBlockC = 0x0010;
constexpr std::uint16_t kHasBlockD = 0x0020;
constexpr std::uint16_t kHasMaskBlocks = 0x0040;
constexpr std::uint16_t kHasBlockF = 0x0080;
constexpr std::uint16_t kHasBlocksAB = 0x0100;
// The same bit as kHasBlocksAB, with another meaning: it announces blocks A and B in a player
// packet, but four bytes to skip in a ped record.
constexpr std::uint16_t kPedSkipped = 0x0100;
constexpr std::uint16_t kPedInVehicle = 0x0200;

// Works on a copy of the entity's current position, so the entity changes only when the caller
// stores the result.
_vector3<float> ReadPosition(RakNet::BitStreamView& in, _vector3<float> position) {
  in.Read(position.x);
  in.Read(position.y);
  in.Read(position.z);
  return position;
}

// The u16 heading and the u16 after it, which the server does not use.
template <class E>
void ReadHeading(RakNet::BitStreamView& in, E& entity) {
  std::uint16_t h = 0;
  if (in.Read(h)) entity.StoreReportedHeading(HeadingFromWire(h));
  // Skipped whether or not the heading was stored, so that the next section starts at the right
  // byte.
  in.IgnoreBytes(2);
}

// The client reports the player on foot while the server still seats him:
// he got out.
void LeaveReportedVehicle(Player& player) {
  if (player.GetVehicleState() == Player::kOnFoot) return;
  if (auto* vehicle = static_cast<Vehicle*>(player.GetVehicle())) {
    // The seat is emptied only if it still holds this player; somebody who has taken it since
    // stays seated.
    if (vehicle->GetOccupantAt(player.GetSeat()) == &player) vehicle->SetOccupantAt(nullptr, player.GetSeat());
    // Called before the player's own vehicle and seat are cleared, so plugins can still read them
    // from the player.
    PluginManager::GetInstance()->OnPlayerExitVehicle(&player, vehicle);
  }
  // Also reached when the state is not on foot but no vehicle is set: the state is corrected and
  // no exit event is raised.
  player.SetVehicleSeat(nullptr, Player::kNoSeat, Player::kOnFoot);
  if (IsThreadedSyncMode()) SyncCache::Get(player.GetId()).acceptedVehicle.exchange(0xFFFF);
}

}  // namespace

void HandlePlayerSync(RakNet::Packet& packet) {
  if (packet.length == 0) return;
  const std::uint16_t id = packet.guid.systemIndex;
  Player* player = SenderOrClose(id);
  if (player == nullptr) return;
  LeaveReportedVehicle(*player);

  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint16_t flags = 0;
  in.Read(flags);
  // Sections carry no tags or lengths, so a wrong order would misread all that follow. Flags
  // 0x0103, for example, mean three floats, the heading with its two spare bytes, then blocks 0
  // and 1.
  if (flags & kHasPosition) player->StoreReportedPosition(ReadPosition(in, player->GetPosition()));
  if (flags & kHasHeading) ReadHeading(in, *player);
  std::uint32_t weapon = 0;
  if (flags & kHasWeapon) {
    std::uint16_t ammo = 0;
    in.Read(weapon);
    in.Read(ammo);
    // A refused weapon ends the packet: the position and heading stored above stay, the later
    // sections are not read and nothing is relayed.
    if (!player->SyncCurrentWeapon(weapon, ammo)) return;
  }
  if (flags & kHasPedState) ReadPedSyncData(player->SyncState(), in);
  OnFootBlocks& blocks = player->SyncBlocks();
  if (flags & kHasBlocksAB) {
    ReadByteBlock(in, blocks.blocks[0]);
    ReadByteBlock(in, blocks.blocks[1]);
  }
  if (flags & kHasBlockC) ReadByteBlock(in, blocks.blocks[2]);
  if (flags & kHasBlockD) ReadByteBlock(in, blocks.blocks[3]);
  if (flags & kHasMaskBlocks) ReadOnFootMaskBlocks(blocks, in);
  if (flags & kHasBlockF) ReadByteBlock(in, blocks.blocks[5]);

  // Tested after the state is stored, so a packet with preHandled 1 still updates the player and
  // only the cache update and the relay are left out.
  if (packet.preHandled == 1 || player->IsOutgoingSyncDisabled()) return;
  // The weapon stays 0 when the packet has no weapon section, which keeps the cached one from
  // being overwritten.
  if (IsThreadedSyncMode() && weapon != 0) SyncCache::Get(id).acceptedWeapon.exchange(weapon);
  RelayPlayerSync(*player, id, packet);
}

// Applies a count byte's worth of ped records in turn. A return inside the loop keeps what earlier
// records stored, but the packet is then not relayed.
void HandlePedSync(RakNet::Packet& packet) {
  if (packet.length == 0) return;
  const std::uint16_t id = packet.guid.systemIndex;
  Player* player = EntityRegistry<Player>::Get().At(id);
  if (player == nullptr) return;

  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint8_t count = 0;
  in.Read(count);
  for (unsigned record = 0; record < count; ++record) {
    std::uint16_t pedId = 0;
    if (!in.Read(pedId)) return;
    Ped* ped = EntityRegistry<Ped>::Get().At(pedId);
    // Only the ped's current controller may report it. The rest of the packet is given up too,
    // since a record's size is known only by reading through its sections.
    if (ped == nullptr || ped->GetControllerId() != id) return;
    std::uint16_t flags = 0;
    in.Read(flags);
    if (flags & kPedInVehicle) {
      std::uint16_t vehicleId = 0xFFFF;
      std::uint8_t seat = Ped::kNoSeat;
      in.Read(vehicleId);
      Vehicle* vehicle = EntityRegistry<Vehicle>::Get().At(vehicleId);
      if (vehicle == nullptr) return;
      in.Read(seat);
      // Peds report their seat in each record, so an unchanged vehicle, seat and state must not
      // seat them again.
      if (!(ped->GetVehicle() == vehicle && ped->GetSeat() == seat && ped->GetSeatState() == 1))
        ped->SetVehicleSeat(vehicle, seat, 1);
    } else if (ped->GetVehicle() != nullptr) {
      // A record without the vehicle bit means the ped is on foot, so a vehicle the server still
      // has for it is cleared.
      ped->SetVehicleSeat(nullptr, Ped::kNoSeat, 0);
    }
    if (flags & kHasPosition) ped->StoreReportedPosition(ReadPosition(in, ped->GetPosition()));
    if (flags & kHasHeading) ReadHeading(in, *ped);
    if (flags & kHasWeapon) {
      std::uint32_t weapon = 0;
      std::uint16_t ammo = 0;
      in.Read(weapon);
      in.Read(ammo);
      // No result is tested here, unlike in HandlePlayerSync: the rest of the record is read
      // whatever comes of the weapon.
      ped->SyncCurrentWeapon(weapon, ammo);
    }
    if (flags & kHasPedState) ReadPedSyncData(ped->SyncData(), in);
    if (flags & kPedSkipped) in.IgnoreBytes(4);
    OnFootBlocks& blocks = ped->SyncBlocks();
    if (flags & kHasBlockC) ReadByteBlock(in, blocks.blocks[2]);
    if (flags & kHasBlockD) ReadByteBlock(in, blocks.blocks[3]);
    if (flags & kHasMaskBlocks) ReadOnFootMaskBlocks(blocks, in);
  }
  // Relayed once for the whole packet, after the last record has been applied.
  if (packet.preHandled != 1 && !player->IsOutgoingSyncDisabled()) RelayPedSync(*player, id, packet);
}

// Relays from the sender's cache entry and the raw packet, without looking up the Player or
// storing any state.
bool SyncThreadOnFoot(RakNet::Packet& packet, SyncCacheEntry& sender) {
  SyncThreadRelayPlayerSync(sender, packet.guid.systemIndex, packet);
  return true;
}

}  // namespace qor
