// Vehicle seat, spawning, animations and scenarios. These land with the
// vehicle feature; until then a player never sits in a vehicle.

#include "server/world/Player.h"

namespace qor {

// Lands with the vehicle feature.
zavo::IVehicle* Player::GetVehicle() const { return nullptr; }
// Lands with the vehicle feature.
void Player::PutIntoVehicle(zavo::IVehicle*, std::uint8_t) {}
// Lands with the vehicle feature.
void Player::RemoveFromVehicle() {}
// Lands with the vehicle feature.
void Player::LeaveVehicleOnDestroy() {}
// Lands with the vehicle feature.
void Player::Spawn(const _vector3<float>&, float) {}
// Lands with the vehicle feature.
void Player::PlayAnimation(const std::string&, const std::string&, float, std::int32_t) {}
// Lands with the vehicle feature.
void Player::PlayScenario(const std::string&) {}
// Lands with the vehicle feature.
void Player::StopAnimation() {}
// Lands with the vehicle feature.
void Player::RemoveObject(std::uint32_t, const _vector3<float>&, float) {}

}  // namespace qor
