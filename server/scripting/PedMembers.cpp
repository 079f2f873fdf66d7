/*
 * Reads and sets script-visible ped state; health and armour come from the last sync data, whose
 * flags mark fields not reported.
 */
#include "server/scripting/PedMembers.h"

#include "server/world/Ped.h"

namespace js::ped {

qor::Player* Controller(qor::Ped& ped) { return ped.GetController(); }
void SetController(qor::Ped& ped, qor::Player* player) { ped.SetController(player, 1); }

float Health(qor::Ped& ped) {
  const qor::PedSyncData& sync = ped.SyncData();
  if ((sync.flags & qor::PedSyncData::kNoHealth) != 0) return 100.0f;
  // A field of 8392 keeps 200 and gives 100; one below 100 gives a negative health.
  return static_cast<float>(static_cast<int>(sync.health & 0x1FFF) - 100);
}

std::uint16_t Armour(qor::Ped& ped) {
  const qor::PedSyncData& sync = ped.SyncData();
  return (sync.flags & qor::PedSyncData::kNoArmour) != 0 ? 0 : sync.armour;
}

std::uint32_t Weapon(qor::Ped& ped) { return ped.GetCurrentWeapon(); }

}  // namespace js::ped
