// With "strip-unknown-weapons" on, a sync report of a weapon the player was
// not given takes every weapon away. The setting is read once per process,
// so this has a process of its own.

#include <map>

#include "WeaponTestSupport.h"

namespace {

using namespace weapontest;
using Account = std::map<std::uint32_t, int>;

class PlayerWeaponsStripTest : public WeaponTest {
 protected:
  static void SetUpTestSuite() { playertest::Server::Get(R"(, "strip-unknown-weapons": true)"); }
};

TEST_F(PlayerWeaponsStripTest, AReportOfAWeaponNeverGivenRemovesAllWeapons) {
  player->GiveWeapons({{kPistol, 10}, {kRifle, 20}});
  player->SyncCurrentWeapon(kRifle, 20);
  Sends();
  Recorder().changes.clear();

  player->SyncCurrentWeapon(kKnife, 1);
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}}));
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  EXPECT_TRUE(Recorder().changes.empty());
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, (worldtest::Bytes)playertest::Message(qor::GameMessageId::RemoveWeapon));

  // The rifle that was in hand is now a removed weapon: its late reports
  // are ignored rather than stripping again.
  player->SyncCurrentWeapon(kRifle, 20);
  EXPECT_TRUE(Sends().empty());
  // Given weapons still switch as usual.
  player->GiveWeapon(kPistol, 3);
  player->SyncCurrentWeapon(kPistol, 3);
  EXPECT_EQ(player->GetCurrentWeapon(), kPistol);
  EXPECT_EQ((Recorder().changes), (std::vector<WeaponChange>{{kUnarmed, kPistol}}));
}

}  // namespace
