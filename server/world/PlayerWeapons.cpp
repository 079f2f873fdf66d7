// The server's account of the player's weapons: which he holds, the
// ammunition of each and the one in hand. Scripts and plug-ins change it and
// each change goes to his client alone; the client's sync reports move the
// weapon in hand. Entry 0 is always the unarmed weapon.

#include <algorithm>

#include "raknet/BitStream.h"
#include "server/ConfigKeys.h"
#include "server/PluginManager.h"
#include "server/ServerConfig.h"
#include "server/world/EntityMessage.h"
#include "server/world/Player.h"

namespace qor {

namespace {

using WeaponList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Read once per process: a report of a weapon the player was not given
// takes every weapon away.
bool StripUnknownWeapons() {
  static const bool strip = [] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr && config->GetBool(config->GetDocument(), config_key::kStripUnknownWeapons, false);
  }();
  return strip;
}

WeaponList::iterator FindWeapon(WeaponList& weapons, std::uint32_t weapon) {
  return std::find_if(weapons.begin(), weapons.end(), [weapon](const auto& entry) { return entry.first == weapon; });
}

WeaponList::const_iterator FindWeapon(const WeaponList& weapons, std::uint32_t weapon) {
  return std::find_if(weapons.begin(), weapons.end(), [weapon](const auto& entry) { return entry.first == weapon; });
}

void WriteWeaponPair(RakNet::BitStream& out, std::uint32_t weapon, std::uint16_t ammo) {
  FixedFields().Put(weapon).Put(ammo).AppendTo(out);
}

}  // namespace

// --- reading the account ---

std::uint32_t Player::GetCurrentWeapon() const { return currentWeapon_; }

// Ammunition is kept in 32 bits but read and sent as its low 16.
std::uint16_t Player::GetCurrentWeaponAmmo() const {
  return currentWeaponPosition_ < weapons_.size() ? static_cast<std::uint16_t>(weapons_[currentWeaponPosition_].second)
                                                  : 0;
}

std::uint16_t Player::GetWeaponAmmo(std::uint32_t weapon) const {
  const auto it = FindWeapon(weapons_, weapon);
  return it != weapons_.end() ? static_cast<std::uint16_t>(it->second) : 0;
}

std::map<std::uint32_t, int> Player::GetWeapons() const {
  std::map<std::uint32_t, int> weapons;
  // emplace keeps the first entry of a hash.
  for (const auto& [hash, ammo] : weapons_) weapons.emplace(hash, static_cast<int>(ammo));
  return weapons;
}

// --- changes from scripts and plug-ins ---

// The weapon in hand changes only when the client reports it.
void Player::SetCurrentWeapon(std::uint32_t weapon) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetCurrentWeapon);
  record.stream->Write(weapon);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::SetCurrentWeaponAmmo(std::uint16_t ammo) { SetWeaponAmmo(currentWeapon_, ammo); }

void Player::SetWeaponAmmo(std::uint32_t weapon, std::uint16_t ammo) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetWeaponAmmo);
  WriteWeaponPair(*record.stream, weapon, ammo);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
  if (auto it = FindWeapon(weapons_, weapon); it != weapons_.end()) {
    it->second = ammo;
  } else {
    weapons_.emplace_back(weapon, ammo);
  }
}

void Player::AddWeapon(std::uint32_t weapon, std::uint16_t ammo) {
  // Given again: a later sync report of it counts.
  if (weapon == removedCurrentWeapon_) removedCurrentWeapon_ = 0;
  if (auto it = FindWeapon(weapons_, weapon); it != weapons_.end()) {
    it->second += ammo;
  } else {
    weapons_.emplace_back(weapon, ammo);
  }
}

void Player::GiveWeapon(std::uint32_t weapon, std::uint16_t ammo) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::GiveWeapon);
  WriteWeaponPair(*record.stream, weapon, ammo);
  DeliverToSelf(record, HIGH_PRIORITY, RELIABLE);
  AddWeapon(weapon, ammo);
}

void Player::GiveWeapons(const zavo::WeaponRecords& weapons) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::GiveWeapon);
  for (const auto& [weapon, ammo] : weapons) WriteWeaponPair(*record.stream, weapon, ammo);
  DeliverToSelf(record, HIGH_PRIORITY, RELIABLE);
  for (const auto& [weapon, ammo] : weapons) AddWeapon(weapon, ammo);
}

void Player::GiveWeaponsFromScript(std::span<const std::pair<std::uint32_t, std::uint16_t>> weapons,
                                   bool clearRemovedMark) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::GiveWeapon);
  for (const auto& [weapon, ammo] : weapons) {
    if (clearRemovedMark && weapon == removedCurrentWeapon_) removedCurrentWeapon_ = 0;
    // Weapons already held keep their stored ammunition.
    if (FindWeapon(weapons_, weapon) == weapons_.end()) weapons_.emplace_back(weapon, ammo);
    WriteWeaponPair(*record.stream, weapon, ammo);
  }
  DeliverToSelf(record, HIGH_PRIORITY, RELIABLE);
}

void Player::TakeWeapon(std::uint32_t weapon) {
  if (auto it = FindWeapon(weapons_, weapon); it != weapons_.end()) weapons_.erase(it);
  if (weapon == currentWeapon_) {
    // Until the client stops reporting it, a late sync report must not
    // bring it back.
    removedCurrentWeapon_ = weapon;
    currentWeapon_ = kUnarmed;
    currentWeaponPosition_ = 0;
  }
}

void Player::RemoveWeapon(std::uint32_t weapon) {
  if (weapon == kUnarmed) return;
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::RemoveWeapon);
  record.stream->Write(weapon);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
  TakeWeapon(weapon);
  RefreshCurrentWeaponPosition(currentWeaponPosition_, currentWeapon_);
}

void Player::RemoveWeapons(const std::vector<std::uint32_t>& weapons) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::RemoveWeapon);
  AppendBytes(*record.stream, weapons.data(), weapons.size() * sizeof(std::uint32_t));
  DeliverToSelf(record, HIGH_PRIORITY, RELIABLE);
  for (std::uint32_t weapon : weapons) {
    if (weapon != kUnarmed) TakeWeapon(weapon);
  }
  RefreshCurrentWeaponPosition(currentWeaponPosition_, currentWeapon_);
}

void Player::RemoveAllWeapons() {
  // A message without weapons means all of them.
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::RemoveWeapon);
  DeliverToSelf(record, HIGH_PRIORITY, RELIABLE);
  weapons_.clear();
  if (currentWeapon_ != kUnarmed) removedCurrentWeapon_ = currentWeapon_;
  currentWeaponPosition_ = 0;
  currentWeapon_ = kUnarmed;
  weapons_.emplace_back(kUnarmed, 0);
}

void Player::RefreshCurrentWeaponPosition(std::uint32_t position, std::uint32_t weapon) {
  // Position 0 is the unarmed entry, which never moves.
  if (position == 0) return;
  if (position < weapons_.size() && weapons_[position].first == weapon) {
    currentWeaponPosition_ = position;
    return;
  }
  const auto last = std::find_if(weapons_.rbegin(), weapons_.rend(),
                                 [weapon](const auto& entry) { return entry.first == weapon; });
  // The weapon in hand always has an entry; should it have none, the
  // position falls back to the unarmed entry rather than past the end.
  currentWeaponPosition_ =
      last != weapons_.rend() ? static_cast<std::uint32_t>(std::distance(last, weapons_.rend()) - 1) : 0;
}

// --- the client's report ---

bool Player::SyncCurrentWeapon(std::uint32_t weapon, std::uint16_t ammo) {
  const std::uint32_t reportedAmmo = weapon == kUnarmed ? 0 : ammo;

  if (removedCurrentWeapon_ != 0) {
    if (weapon == removedCurrentWeapon_) return false;  // the client has not caught up yet
    removedCurrentWeapon_ = 0;
  }

  if (weapon == currentWeapon_) {
    if (currentWeaponPosition_ < weapons_.size()) weapons_[currentWeaponPosition_].second = reportedAmmo;
    return true;
  }

  // Clients report bare fists as 0.
  if (weapon == 0) weapon = kUnarmed;

  const std::uint32_t oldWeapon = currentWeapon_;
  if (auto it = FindWeapon(weapons_, weapon); it != weapons_.end()) {
    it->second = reportedAmmo;
    PluginManager::GetInstance()->OnPlayerWeaponChange(this, oldWeapon, weapon);
    // A handler may have changed the account meanwhile: look the weapon up
    // again rather than keep an index that may now be past the end.
    if (auto now = FindWeapon(weapons_, weapon); now != weapons_.end()) {
      currentWeaponPosition_ = static_cast<std::uint32_t>(now - weapons_.begin());
      currentWeapon_ = weapon;
    }
    return true;
  }

  if (StripUnknownWeapons()) {
    RemoveAllWeapons();
    return false;
  }
  // A client reporting ever new weapons must not grow the account without
  // bound: past the limit such reports are ignored.
  if (weapons_.size() >= kMaxWeapons) return true;
  PluginManager::GetInstance()->OnPlayerWeaponChange(this, oldWeapon, weapon);
  weapons_.emplace_back(weapon, reportedAmmo);
  currentWeapon_ = weapon;
  currentWeaponPosition_ = static_cast<std::uint32_t>(weapons_.size() - 1);
  return true;
}

}  // namespace qor
