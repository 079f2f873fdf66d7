// The server's weapon account as scripts, plug-ins and the client's sync
// reports change it: the message of every operation, the ammunition rules,
// removal of the weapon in hand and late reports of it, the weapon-change
// event, and the bound on weapons the client alone reports.

#include <map>

#include "WeaponTestSupport.h"

namespace {

using playertest::Message;
using qor::GameMessageId;
using qor::Player;
using namespace weapontest;

using Account = std::map<std::uint32_t, int>;

class PlayerWeaponsTest : public WeaponTest {};

TEST_F(PlayerWeaponsTest, EveryOperationSendsItsMessageToThePlayerAlone) {
  const struct {
    const char* name;
    std::function<void(Player&)> op;
    worldtest::Bytes bytes;
    int priority;
  } cases[] = {
      {"GiveWeapon", [](Player& p) { p.GiveWeapon(kPistol, 50); },
       Message(GameMessageId::GiveWeapon).Put(kPistol).Put<std::uint16_t>(50), HIGH_PRIORITY},
      {"GiveWeapons", [](Player& p) { p.GiveWeapons({{kPistol, 1}, {kRifle, 2}}); },
       Message(GameMessageId::GiveWeapon).Put(kPistol).Put<std::uint16_t>(1).Put(kRifle).Put<std::uint16_t>(2),
       HIGH_PRIORITY},
      {"GiveWeapons empty", [](Player& p) { p.GiveWeapons({}); }, Message(GameMessageId::GiveWeapon), HIGH_PRIORITY},
      {"GiveWeaponsFromScript",
       [](Player& p) {
         const std::pair<std::uint32_t, std::uint16_t> pairs[] = {{kKnife, 1}, {kPistol, 9}};
         p.GiveWeaponsFromScript(pairs, true);
       },
       Message(GameMessageId::GiveWeapon).Put(kKnife).Put<std::uint16_t>(1).Put(kPistol).Put<std::uint16_t>(9),
       HIGH_PRIORITY},
      {"SetWeaponAmmo", [](Player& p) { p.SetWeaponAmmo(kRifle, 7); },
       Message(GameMessageId::SetWeaponAmmo).Put(kRifle).Put<std::uint16_t>(7), MEDIUM_PRIORITY},
      {"SetCurrentWeaponAmmo", [](Player& p) { p.SetCurrentWeaponAmmo(8); },
       Message(GameMessageId::SetWeaponAmmo).Put(kUnarmed).Put<std::uint16_t>(8), MEDIUM_PRIORITY},
      {"SetCurrentWeapon", [](Player& p) { p.SetCurrentWeapon(kPistol); },
       Message(GameMessageId::SetCurrentWeapon).Put(kPistol), MEDIUM_PRIORITY},
      {"RemoveWeapon", [](Player& p) { p.RemoveWeapon(kRifle); }, Message(GameMessageId::RemoveWeapon).Put(kRifle),
       MEDIUM_PRIORITY},
      {"RemoveWeapons", [](Player& p) { p.RemoveWeapons({kRifle, kUnarmed}); },
       Message(GameMessageId::RemoveWeapon).Put(kRifle).Put(kUnarmed), HIGH_PRIORITY},
      {"RemoveAllWeapons", [](Player& p) { p.RemoveAllWeapons(); }, Message(GameMessageId::RemoveWeapon),
       HIGH_PRIORITY},
  };
  const RakNet::SystemAddress address = playertest::FakePlayerPeer::AddressOf(kId);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    playertest::SnapshotOf(*player);
    c.op(*player);
    const auto sends = Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].bytes, c.bytes);
    EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], address));
    EXPECT_EQ(sends[0].priority, c.priority);
    EXPECT_EQ(sends[0].reliability, RELIABLE);
    // The join-snapshot record holds no weapons.
    EXPECT_TRUE(player->IsCreateRecordValid());
  }
  // The unarmed weapon cannot be taken.
  player->RemoveWeapon(kUnarmed);
  EXPECT_TRUE(Sends().empty());
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}}));
}

TEST_F(PlayerWeaponsTest, GivingAHeldWeaponAddsAmmunitionButTheScriptFormKeepsIt) {
  player->GiveWeapon(kPistol, 50);
  player->GiveWeapon(kPistol, 50);
  EXPECT_EQ(player->GetWeaponAmmo(kPistol), 100);

  const std::pair<std::uint32_t, std::uint16_t> pairs[] = {{kPistol, 50}, {kRifle, 30}};
  player->GiveWeaponsFromScript(pairs, true);
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}, {kPistol, 100}, {kRifle, 30}}));

  // Kept in 32 bits, read and sent as the low 16.
  player->GiveWeapon(kRifle, 65535);
  player->GiveWeapon(kRifle, 65535);
  EXPECT_EQ(player->GetWeapons().at(kRifle), 30 + 2 * 65535);
  EXPECT_EQ(player->GetWeaponAmmo(kRifle), static_cast<std::uint16_t>(30 + 2 * 65535));

  player->SetWeaponAmmo(kRifle, 5);
  player->SetWeaponAmmo(kKnife, 1);  // not held: added
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}, {kPistol, 100}, {kRifle, 5}, {kKnife, 1}}));
  EXPECT_EQ(player->GetWeaponAmmo(0x1234), 0);
}

TEST_F(PlayerWeaponsTest, RemovingWeaponsAlwaysKeepsTheUnarmedEntry) {
  player->GiveWeapons({{kPistol, 10}, {kRifle, 20}, {kKnife, 1}});
  player->RemoveWeapons({kUnarmed, kKnife, 0x1234});
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}, {kPistol, 10}, {kRifle, 20}}));
  player->RemoveWeapon(kPistol);
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}, {kRifle, 20}}));

  player->SyncCurrentWeapon(kRifle, 20);
  player->RemoveAllWeapons();
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}}));
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 0);
}

TEST_F(PlayerWeaponsTest, SyncReportsMoveTheWeaponInHand) {
  player->GiveWeapons({{kPistol, 10}, {kRifle, 20}});
  player->SetCurrentWeapon(kRifle);
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);  // only the client's report changes it

  player->SyncCurrentWeapon(kRifle, 18);
  EXPECT_EQ(player->GetCurrentWeapon(), kRifle);
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 18);
  player->SyncCurrentWeapon(kRifle, 17);  // same weapon: ammunition only
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 17);
  EXPECT_EQ(Recorder().changes, (std::vector<WeaponChange>{{kUnarmed, kRifle}}));

  // The entry in hand is found again after an earlier entry went.
  player->RemoveWeapon(kPistol);
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 17);
  player->SetCurrentWeaponAmmo(40);
  EXPECT_EQ(player->GetWeaponAmmo(kRifle), 40);

  // Fists carry no ammunition; a report of weapon 0 means fists too, with
  // the ammunition it reports.
  player->SyncCurrentWeapon(kUnarmed, 30);
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 0);
  player->SyncCurrentWeapon(kRifle, 40);
  player->SyncCurrentWeapon(0, 5);
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 5);
  EXPECT_EQ(Recorder().changes,
            (std::vector<WeaponChange>{{kUnarmed, kRifle}, {kRifle, kUnarmed}, {kUnarmed, kRifle}, {kRifle, kUnarmed}}));
}

TEST_F(PlayerWeaponsTest, LateReportsOfARemovedWeaponInHandAreIgnored) {
  player->GiveWeapon(kPistol, 10);
  player->SyncCurrentWeapon(kPistol, 10);
  player->RemoveWeapon(kPistol);
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  Recorder().changes.clear();

  player->SyncCurrentWeapon(kPistol, 10);
  player->SyncCurrentWeapon(kPistol, 9);
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}}));
  EXPECT_TRUE(Recorder().changes.empty());

  // Once the client reports something else, the pistol is a new weapon again.
  player->SyncCurrentWeapon(kUnarmed, 0);
  player->SyncCurrentWeapon(kPistol, 3);
  EXPECT_EQ(player->GetCurrentWeapon(), kPistol);
  EXPECT_EQ(Recorder().changes, (std::vector<WeaponChange>{{kUnarmed, kPistol}}));

  // RemoveAllWeapons marks the weapon in hand the same way; giving it back
  // lifts the mark at once.
  player->RemoveAllWeapons();
  player->SyncCurrentWeapon(kPistol, 3);
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  player->GiveWeapon(kPistol, 7);
  player->SyncCurrentWeapon(kPistol, 7);
  EXPECT_EQ(player->GetCurrentWeapon(), kPistol);
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 7);
}

TEST_F(PlayerWeaponsTest, ReportsOfUnknownWeaponsAddThemUpToABound) {
  player->SyncCurrentWeapon(kKnife, 1);
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}, {kKnife, 1}}));
  EXPECT_EQ(player->GetCurrentWeapon(), kKnife);
  EXPECT_EQ(Recorder().changes, (std::vector<WeaponChange>{{kUnarmed, kKnife}}));

  // A client inventing ever new weapons stops growing the account at the bound.
  for (std::uint32_t w = 1; w <= Player::kMaxWeapons + 20; ++w) player->SyncCurrentWeapon(0x10000 + w, 1);
  const Account account = player->GetWeapons();
  EXPECT_EQ(account.size(), Player::kMaxWeapons);
  EXPECT_EQ(Recorder().changes.size(), Player::kMaxWeapons - 1);
  const std::uint32_t last = 0x10000 + static_cast<std::uint32_t>(Player::kMaxWeapons) - 2;
  EXPECT_EQ(player->GetCurrentWeapon(), last);
  EXPECT_EQ(account.count(last + 1), 0u);

  // Weapons the server gives still count, and held weapons still switch.
  player->GiveWeapon(kRifle, 5);
  player->SyncCurrentWeapon(kRifle, 4);
  EXPECT_EQ(player->GetCurrentWeapon(), kRifle);
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 4);
}

TEST_F(PlayerWeaponsTest, AHandlerThatEmptiesTheAccountLeavesItConsistent) {
  player->GiveWeapons({{kPistol, 10}, {kRifle, 20}, {kKnife, 1}});
  Recorder().onChange = [](zavo::IPlayer* p) { p->RemoveAllWeapons(); };
  player->SyncCurrentWeapon(kKnife, 1);
  Recorder().onChange = nullptr;

  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}}));
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  player->SyncCurrentWeapon(kUnarmed, 0);
  EXPECT_EQ(player->GetCurrentWeaponAmmo(), 0);
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}}));
}

TEST_F(PlayerWeaponsTest, ScriptGivesCanLeaveTheRemovedMarkAlone) {
  player->GiveWeapon(kPistol, 10);
  player->SyncCurrentWeapon(kPistol, 10);
  player->RemoveWeapon(kPistol);

  // The object form of the script gives does not touch the mark ...
  const std::pair<std::uint32_t, std::uint16_t> pistol[] = {{kPistol, 4}};
  player->GiveWeaponsFromScript(pistol, false);
  player->SyncCurrentWeapon(kPistol, 4);
  EXPECT_EQ(player->GetCurrentWeapon(), kUnarmed);
  // ... the array form lifts it.
  player->GiveWeaponsFromScript(pistol, true);
  player->SyncCurrentWeapon(kPistol, 4);
  EXPECT_EQ(player->GetCurrentWeapon(), kPistol);
  EXPECT_EQ(player->GetWeapons(), (Account{{kUnarmed, 0}, {kPistol, 4}}));
}

}  // namespace
