/*
 * Creates a ped, announces it to all players and tracks its controller, vehicle seat and current
 * weapon. Seat changes go through OccupySeat and control changes through HandVehicleControl, so
 * the vehicle's own table and the ped's copy of vehicle and seat must change together. The
 * snapshot uses the effective position, because a seated ped is placed by its vehicle.
 */
#include "server/world/Ped.h"

#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"

namespace qor {

// The flags go first because they tell the reader which fields follow. Health and armour are left
// out when their bit is set, the other values when their bit is clear, so a new ped's block is the
// flags alone.
void WritePedSyncData(const PedSyncData& block, RakNet::BitStream& out) {
  out.Write(block.flags);
  if ((block.flags & PedSyncData::kNoHealth) == 0) out.Write(block.health);
  if ((block.flags & PedSyncData::kHasSecondValue) != 0) out.Write(block.secondValue);
  if ((block.flags & PedSyncData::kNoArmour) == 0) out.Write(block.armour);
  if ((block.flags & PedSyncData::kHasThirdValue) != 0) out.Write(block.thirdValue);
  if ((block.flags & PedSyncData::kHasFourthValue) != 0) out.Write(block.fourthValue);
}

Ped::Ped(std::uint32_t model, const _vector3<float>& position, bool controllable, bool flag2, bool flag1,
         float heading, bool flag3, std::uint32_t dimension)
    : zavo::IPed(kEntityKind) {
  position_ = position;
  rotation_ = _vector3<float>(0.0f, 0.0f, heading);
  model_ = model;
  dimension_ = dimension;
  weapons_.push_back({kUnarmed, 0});
  controllable_ = controllable && id_ < kControllableIdLimit ? 1 : 0;
  // With controllable, flag2 and flag3 set and flag1 clear this gives 8 | 4 | 1 = 13. Bit 0 comes
  // from the checked member, not the argument, so id 9729 gets it clear.
  flags_ = static_cast<std::uint8_t>((flag3 ? 1 << 3 : 0) | (flag2 ? 1 << 2 : 0) | (flag1 ? 1 << 1 : 0) |
                                     controllable_);

  QueueToAll(GameMessageId::CreatePed,
             FixedFields().Put(id_).Put(dimension_).Put(model_).Put(position_).Put(rotation_.z).Put(flags_),
             HIGH_PRIORITY, RELIABLE_ORDERED);

  EntityRegistry<Ped>::Get().Insert(this);
}

Ped::~Ped() {
  // Runs inside the registry's release, which may not fail: an error here
  // ends the process.
  if (vehicle_ != nullptr) OccupySeat(*vehicle_, nullptr, seat_);
}

Player* Ped::GetController() const {
  if (controller_ == kNoController) return nullptr;
  return EntityRegistry<Player>::Get().At(controller_);
}

void Ped::SetController(Player* player, std::uint8_t flag) {
  const std::uint16_t newId = player != nullptr ? player->GetId() : kNoController;
  if (!IsControllable() || newId == controller_) return;
  // Saved before the change, to tell below whether the vehicle was under the same controller; a
  // vehicle run by somebody else stays with them.
  const std::uint16_t oldId = controller_;
  Entity::SetController(newId, player != nullptr ? flag : 0);
  if (vehicle_ != nullptr && seat_ == 0 && vehicle_->GetController() == oldId) HandVehicleControl(*vehicle_, player);
}

void Ped::SetVehicleSeat(Entity* vehicle, std::uint8_t seat, std::uint8_t seatState) {
  if (!IsControllable()) return;
  // The old seat is freed while vehicle_ and seat_ still name it.
  if (vehicle_ != nullptr) OccupySeat(*vehicle_, nullptr, seat_);
  seatState_ = seatState;
  vehicle_ = vehicle;
  seat_ = seat;
  if (vehicle != nullptr) {
    SetEffectivePosition(&vehicle->GetPosition());
    Entity* previous = OccupySeat(*vehicle, this, seat);
    if (previous != nullptr && previous != this && previous->GetType() == entity_t::Player) {
      static_cast<Player*>(previous)->RemoveFromVehicle();
    }
  } else {
    // Out of the vehicle: the ped stays where the vehicle was.
    position_ = GetEffectivePosition();
    // Only after the copy above, which still reads the position through the vehicle.
    SetEffectivePosition(nullptr);
  }
}

void Ped::SyncCurrentWeapon(std::uint32_t weaponHash, std::uint16_t ammunition) {
  if (weaponHash != currentWeapon_) {
    std::size_t index = 0;
    while (index < weapons_.size() && weapons_[index].hash != weaponHash) ++index;
    if (index == weapons_.size()) {
      // A full list drops the whole report: current weapon and ammunition stay as they were.
      if (weapons_.size() >= kMaxWeapons) return;
      weapons_.push_back({weaponHash, 0});
    }
    currentWeaponIndex_ = index;
    currentWeapon_ = weaponHash;
  }
  // Valid before any switch too, since the constructor puts kUnarmed at index 0.
  weapons_[currentWeaponIndex_].ammunition = ammunition;
}

void Ped::WriteSnapshot(RakNet::BitStream& out) const {
  FixedFields fields;
  fields.Put(id_).Put(dimension_).Put(model_).Put(flags_).Put(GetEffectivePosition()).Put(rotation_.z);
  if (IsControllable()) fields.Put(controller_);
  fields.AppendTo(out);
  WriteVariables(out);
}

}  // namespace qor
