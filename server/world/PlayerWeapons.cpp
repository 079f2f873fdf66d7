// The server's account of the player's weapons. The getters read it; the
// operations that change it land with the weapons feature.

#include "server/world/Player.h"

namespace qor {

std::uint32_t Player::GetCurrentWeapon() const { return currentWeapon_; }

std::uint16_t Player::GetCurrentWeaponAmmo() const {
  return currentWeaponPosition_ < weapons_.size() ? static_cast<std::uint16_t>(weapons_[currentWeaponPosition_].second)
                                                  : 0;
}

std::uint16_t Player::GetWeaponAmmo(std::uint32_t weapon) const {
  for (const auto& [hash, ammo] : weapons_) {
    if (hash == weapon) return static_cast<std::uint16_t>(ammo);
  }
  return 0;
}

std::map<std::uint32_t, int> Player::GetWeapons() const {
  std::map<std::uint32_t, int> weapons;
  for (const auto& [hash, ammo] : weapons_) weapons.emplace(hash, static_cast<int>(ammo));
  return weapons;
}

// Lands with the weapons feature.
void Player::SetCurrentWeapon(std::uint32_t) {}
// Lands with the weapons feature.
void Player::SetCurrentWeaponAmmo(std::uint16_t) {}
// Lands with the weapons feature.
void Player::SetWeaponAmmo(std::uint32_t, std::uint16_t) {}
// Lands with the weapons feature.
void Player::GiveWeapon(std::uint32_t, std::uint16_t) {}
// Lands with the weapons feature.
void Player::GiveWeapons(const zavo::WeaponRecords&) {}
// Lands with the weapons feature.
void Player::RemoveWeapon(std::uint32_t) {}
// Lands with the weapons feature.
void Player::RemoveWeapons(const std::vector<std::uint32_t>&) {}
// Lands with the weapons feature.
void Player::RemoveAllWeapons() {}

}  // namespace qor
