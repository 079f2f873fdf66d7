#pragma once
// Peds: characters created by the server. A controllable ped takes a
// controlling player, whose client simulates it and reports it back, and can
// sit in a vehicle seat; peds with ids from 9729 on are never controllable.

#include <cstdint>
#include <utility>
#include <vector>

#include "server/world/SyncBlocks.h"
#include "zavo/IPed.h"

namespace RakNet {
class BitStream;
}

namespace qor {

class Player;

// The flags, then exactly the fields they select.
void WritePedSyncData(const PedSyncData& block, RakNet::BitStream& out);

class Ped final : public zavo::IPed {
 public:
  static constexpr entity_t kEntityKind = entity_t::Ped;
  static constexpr std::uint32_t kUnarmed = 0xA2719263;
  static constexpr std::uint8_t kNoSeat = 255;
  // Ids from here on never take a controller: clients only track peds below.
  static constexpr std::uint16_t kControllableIdLimit = 9729;

  struct Weapon {
    std::uint32_t hash = 0;
    std::uint32_t ammunition = 0;
  };

  // The four flags fill bits 0 (controllable), 2, 1 and 3 of the flags byte.
  Ped(std::uint32_t model, const _vector3<float>& position, bool controllable, bool flag2, bool flag1, float heading,
      bool flag3, std::uint32_t dimension);
  // Leaves the vehicle seat it holds.
  ~Ped();

  std::uint8_t GetFlags() const { return flags_; }
  bool IsControllable() const { return controllable_ != 0; }

  // --- controller ---
  // The live player whose id is the controller id, or null.
  Player* GetController() const;
  std::uint16_t GetControllerId() const { return controller_; }
  // Null clears the controller. Ignored for a ped that is not controllable and
  // for the current controller. When the ped drives a vehicle that its old
  // controller controlled, the vehicle's control moves along.
  void SetController(Player* player, std::uint8_t flag);

  // --- vehicle seat ---
  // Null (any seat) takes the ped out of its vehicle, leaving it where the
  // vehicle is. A player holding the seat is removed from the vehicle.
  // Ignored for a ped that is not controllable. The vehicle is passed as its
  // entity base.
  void SetVehicleSeat(Entity* vehicle, std::uint8_t seat, std::uint8_t seatState);
  Entity* GetVehicle() const { return vehicle_; }
  std::uint8_t GetSeat() const { return seat_; }
  std::uint8_t GetSeatState() const { return seatState_; }

  // --- weapons ---
  // A report of the controlling client: the weapon becomes current with that
  // ammunition, added when the ped did not have it. A client can name any
  // hash, so the list stops growing at kMaxWeapons: reports of further new
  // weapons are ignored.
  static constexpr std::size_t kMaxWeapons = 256;
  void SyncCurrentWeapon(std::uint32_t weaponHash, std::uint16_t ammunition);
  std::uint32_t GetCurrentWeapon() const { return currentWeapon_; }
  const std::vector<Weapon>& GetWeapons() const { return weapons_; }

  // --- records ---
  PedSyncData& SyncData() { return syncData_; }
  const PedSyncData& SyncData() const { return syncData_; }
  OnFootBlocks& SyncBlocks() { return syncBlocks_; }
  const OnFootBlocks& SyncBlocks() const { return syncBlocks_; }
  // What the controlling client reports; no message of its own.
  void StoreReportedPosition(const _vector3<float>& position) { position_ = position; }
  void StoreReportedHeading(float heading) { rotation_.z = heading; }
  // Appended to controller messages.
  void WriteStateBlock(RakNet::BitStream& out) const { WritePedSyncData(syncData_, out); }
  // Join-snapshot record: id, dimension, model, flags, the effective position,
  // the heading, the controller id of a controllable ped, the variables block.
  void WriteSnapshot(RakNet::BitStream& out) const;

 private:
  // The seat table and the controller rule of the vehicle kind.
  // Puts `occupant` (null: nobody) into the seat; returns who sat there.
  static Entity* OccupySeat(Entity& vehicle, Entity* occupant, std::uint8_t seat);
  // The vehicle's controller becomes `player` (flag 1), or none.
  static void HandVehicleControl(Entity& vehicle, Player* player);

  std::uint8_t flags_ = 0;
  std::uint8_t controllable_ = 0;
  std::uint32_t currentWeapon_ = kUnarmed;
  std::vector<Weapon> weapons_;
  std::size_t currentWeaponIndex_ = 0;
  std::uint8_t seat_ = kNoSeat;
  Entity* vehicle_ = nullptr;
  std::uint8_t seatState_ = 0;
  // Health and armour absent until the controlling client reports them.
  PedSyncData syncData_{.flags = PedSyncData::kNoHealth | PedSyncData::kNoArmour};
  OnFootBlocks syncBlocks_;
};

}  // namespace qor
