/*
 * Lets a test see which weapon changes a plug-in is told about. The recorder joins the plug-in
 * manager on first use and stays there, so one list serves the tests of the whole process. SetUp
 * therefore empties it before a player joins in slot 2. The test then reads the list, or sets a
 * callback that acts inside the event.
 */
#pragma once
// What the weapon tests share: a plug-in handler that records weapon-change
// events (and may act inside them), and a test base with one joined player.

#include <functional>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "server/PluginManager.h"
#include "zavo/IEventHandler.h"

namespace weapontest {

inline constexpr std::uint32_t kUnarmed = 0xA2719263;
inline constexpr std::uint32_t kPistol = 0x1B06D571;
inline constexpr std::uint32_t kRifle = 0xBFEFFF6D;
inline constexpr std::uint32_t kKnife = 0x99B507EA;

struct WeaponChange {
  std::uint32_t oldWeapon;
  std::uint32_t newWeapon;
  bool operator==(const WeaponChange&) const = default;
};

class WeaponChangeRecorder final : public zavo::IEventHandler, public zavo::IPlayerHandler {
 public:
  static WeaponChangeRecorder& Get() {
    static WeaponChangeRecorder* recorder = [] {
      auto* r = new WeaponChangeRecorder();
      qor::PluginManager::GetInstance()->AddEventHandler(r);
      return r;
    }();
    return *recorder;
  }

  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  void OnPlayerWeaponChange(zavo::IPlayer* player, std::uint32_t oldWeapon, std::uint32_t newWeapon) override {
    // Recorded before the callback runs, so a change that the callback itself causes comes later
    // in the list than the one that triggered it.
    changes.push_back({oldWeapon, newWeapon});
    if (onChange) onChange(player);
  }

  std::vector<WeaponChange> changes;
  std::function<void(zavo::IPlayer*)> onChange;
};

class WeaponTest : public playertest::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    Recorder().changes.clear();
    Recorder().onChange = nullptr;
    player = playertest::Join(kId);
  }
  void TearDown() override {
    // Cleared before the base teardown, so a callback holding references to a finished test's
    // locals cannot run during it.
    Recorder().onChange = nullptr;
    PlayerTest::TearDown();
  }
  static WeaponChangeRecorder& Recorder() { return WeaponChangeRecorder::Get(); }

  static constexpr std::uint16_t kId = 2;
  qor::Player* player = nullptr;
};

}  // namespace weapontest
