#pragma once
// The members of peds beyond the common ones: the controller, and what the
// controlling client last reported of health, armour and weapon.

#include <cstdint>

#include "server/scripting/ScriptMembers.h"

namespace js::ped {

qor::Player* Controller(qor::Ped& ped);
// Flag 1; nothing for a ped that cannot be controlled.
void SetController(qor::Ped& ped, qor::Player* player);
// 100 until reported, else the low 13 bits of the field minus 100.
float Health(qor::Ped& ped);
// 0 until reported.
std::uint16_t Armour(qor::Ped& ped);
std::uint32_t Weapon(qor::Ped& ped);

}  // namespace js::ped
