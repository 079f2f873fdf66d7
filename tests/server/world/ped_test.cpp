// Peds: the create message and record, the flags, the controllable-id
// limit, the controller, the vehicle seat and the weapons.

#include "ListTestSupport.h"
#include "server/world/Ped.h"
#include "server/world/Vehicle.h"

namespace {

using kindtest::BitBuilder;
using kindtest::Bits;
using kindtest::BitsOf;
using kindtest::Message;
using kindtest::V;
using qor::GameMessageId;
using qor::Ped;
using qor::Vehicle;

// Exercises peds against players and vehicles: what creation sends, who may control a ped, how a
// seat changes its position and its vehicle, and how weapon reports change its list. The helpers
// make a ped or a vehicle with fixed arguments, and the tests compare captured sends or snapshots
// with bits built by hand. Control and seating affect each other, so the order of SetController
// and SetVehicleSeat calls inside a test matters. A separate test at the end checks the sync block
// on its own, without the fixture.
class PedTest : public kindtest::ListTest {
 protected:
  PedTest() : ListTest({qor::entity_t::Ped, qor::entity_t::Vehicle}) {}

  // The three other flag arguments are false, so such a ped has flags 1 or 0. The heading of 90
  // sits between the flag arguments, and the final 2 is what the record carries after the id.
  static Ped* NewPed(bool controllable = true, const V& position = V{1, 2, 3}) {
    return qor::CreateEntity<Ped>(0x1111u, position, controllable, false, false, 90.0f, false, 2u);
  }
  static Vehicle* NewVehicle(const V& position = V{}) {
    return qor::CreateEntity<Vehicle>(1u, position, V{}, std::string(), std::uint8_t{255}, std::uint8_t{0},
                                      std::uint8_t{0}, std::uint8_t{0}, 0u, 0u, 2u);
  }
  // Gives the bits of the join record, which starts at the ped id and has no message id in front.
  static Bits Snapshot(const Ped& ped) {
    return kindtest::Written([&](RakNet::BitStream& out) { ped.WriteSnapshot(out); });
  }
};

TEST_F(PedTest, PedCreateMessageAndFlags) {
  Ped* ped = nullptr;
  const nettest::Sent s = OnlySend([&] {
    ped = qor::CreateEntity<Ped>(0x1111u, V{1, 2, 3}, true, false, false, 90.0f, false, 2u);
  });
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::CreatePed)
                                .Put<std::uint16_t>(0)
                                .Put<std::uint32_t>(2)
                                .Put<std::uint32_t>(0x1111)
                                .Put(V{1, 2, 3})
                                .Put(90.0f)
                                .Put<std::uint8_t>(1)));
  // The head of the message takes 3 bytes. The fields take 2 for the id, 4 and 4 for the next two
  // numbers, 12 for the position, 4 for the heading and 1 for the flags, which is 27.
  EXPECT_EQ(s.bytes.size(), 3u + 27u);
  EXPECT_EQ(s.priority, HIGH_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  EXPECT_TRUE(worldtest::IsToAll(s));
  // Creation takes a single heading, and it becomes the z of the rotation.
  EXPECT_EQ(ped->GetRotation(), (V{0, 0, 90}));
  EXPECT_EQ(ped->GetCurrentWeapon(), Ped::kUnarmed);
  // A new ped is not without weapons: the list begins with the unarmed entry, and that entry is
  // current.
  ASSERT_EQ(ped->GetWeapons().size(), 1u);
  EXPECT_EQ(ped->GetWeapons()[0].hash, Ped::kUnarmed);
  EXPECT_EQ(ped->GetControllerId(), qor::Entity::kNoController);
  EXPECT_EQ(ped->GetVehicle(), nullptr);

  // The arguments fill bits 0, 2, 1 and 3 in that order.
  struct Case {
    bool controllable, flag2, flag1, flag3;
    std::uint8_t flags;
  };
  // Each middle row sets one argument, so swapped bits would show. The second argument gives 0x04
  // and the third 0x02, and all four give 1 + 2 + 4 + 8 = 0x0F.
  const Case cases[] = {
      {false, false, false, false, 0x00}, {true, false, false, false, 0x01}, {false, true, false, false, 0x04},
      {false, false, true, false, 0x02},  {false, false, false, true, 0x08}, {true, true, true, true, 0x0F},
  };
  for (const Case& c : cases) {
    Ped* p = qor::CreateEntity<Ped>(0u, V{}, c.controllable, c.flag2, c.flag1, 0.0f, c.flag3, 0u);
    EXPECT_EQ(p->GetFlags(), c.flags);
    EXPECT_EQ(p->IsControllable(), c.controllable);
  }
}

TEST_F(PedTest, PedsFromTheIdLimitOnAreNeverControllable) {
  std::vector<Ped*> peds;
  // The inclusive bound creates one ped more than the limit, so the ids on both sides of it exist.
  // This relies on ids being given out upwards from 0, which the assertions below confirm.
  for (int i = 0; i <= Ped::kControllableIdLimit; ++i) {
    peds.push_back(qor::CreateEntity<Ped>(0u, V{}, true, false, false, 0.0f, false, 0u));
    // Flushing every 512 peds keeps the queued create messages from piling up over the long loop.
    if (i % 512 == 0) worldtest::SendPath::Get().Flush();
  }
  Ped* last = peds[Ped::kControllableIdLimit - 1];
  Ped* beyond = peds[Ped::kControllableIdLimit];
  ASSERT_EQ(last->GetId(), Ped::kControllableIdLimit - 1);
  ASSERT_EQ(beyond->GetId(), Ped::kControllableIdLimit);
  EXPECT_TRUE(last->IsControllable());
  EXPECT_FALSE(beyond->IsControllable());
  // The request for a controllable ped is dropped without an error: true was passed, but bit 0 is
  // clear.
  EXPECT_EQ(beyond->GetFlags(), 0);

  kindtest::Players players(1);
  Vehicle* vehicle = NewVehicle(V{50, 60, 70});
  // Both calls are refused silently. Nothing is sent, and the ped gets neither a controller nor a
  // vehicle.
  EXPECT_TRUE(SendsOf([&] {
                beyond->SetController(players[0], 1);
                beyond->SetVehicleSeat(vehicle, 0, 1);
              }).empty());
  EXPECT_EQ(beyond->GetControllerId(), qor::Entity::kNoController);
  EXPECT_EQ(beyond->GetVehicle(), nullptr);
  // Its record has no controller field.
  EXPECT_EQ(Snapshot(*beyond), Bits(BitBuilder()
                                        .Put(Ped::kControllableIdLimit)
                                        .Put<std::uint32_t>(0)
                                        .Put<std::uint32_t>(0)
                                        .Put<std::uint8_t>(0)
                                        .Put(V{})
                                        .Put(0.0f)
                                        .NoVariables()));
  // Removes the large batch of peds and then flushes, so whatever their removal queued leaves the
  // queue inside this test.
  worldtest::DestroyAll(qor::entity_t::Ped);
  worldtest::SendPath::Get().Flush();
}

TEST_F(PedTest, SeatedPedReportsTheVehiclePositionAndItsController) {
  kindtest::Players players(3);
  Ped* ped = NewPed();
  Vehicle* vehicle = NewVehicle(V{50, 60, 70});
  // Player 2 becomes the controller; its id is the 16-bit field near the end of the record below.
  ped->SetController(players[2], 1);
  ped->SetVehicleSeat(vehicle, 1, 3);
  EXPECT_EQ(ped->GetVehicle(), vehicle);
  EXPECT_EQ(ped->GetSeat(), 1);
  EXPECT_EQ(ped->GetSeatState(), 3);
  // While seated, the ped keeps its own stored position. The effective position comes from the
  // vehicle, and the record uses that one, so a joining player sees the ped at 50,60,70.
  EXPECT_EQ(ped->GetPosition(), (V{1, 2, 3}));
  EXPECT_EQ(ped->GetEffectivePosition(), (V{50, 60, 70}));
  EXPECT_EQ(Snapshot(*ped), Bits(BitBuilder()
                                     .Put(ped->GetId())
                                     .Put<std::uint32_t>(2)
                                     .Put<std::uint32_t>(0x1111)
                                     .Put<std::uint8_t>(1)
                                     .Put(V{50, 60, 70})
                                     .Put(90.0f)
                                     .Put<std::uint16_t>(2)
                                     .NoVariables()));

  // Out of the vehicle the ped stays where the vehicle is.
  vehicle->SetPosition(V{-5, -6, -7});
  // Leaving copies the vehicle's position at that moment into the ped, so its old 1,2,3 is gone.
  ped->SetVehicleSeat(nullptr, Ped::kNoSeat, 0);
  EXPECT_EQ(ped->GetVehicle(), nullptr);
  EXPECT_EQ(ped->GetPosition(), (V{-5, -6, -7}));
  EXPECT_EQ(ped->GetEffectivePosition(), (V{-5, -6, -7}));
  // Once the ped is out, the link is cut and a later move of the vehicle does not carry it along.
  vehicle->SetPosition(V{0, 0, 0});
  EXPECT_EQ(ped->GetEffectivePosition(), (V{-5, -6, -7}));

  // Destroying a seated ped leaves its seat.
  ped->SetVehicleSeat(vehicle, 0, 1);
  ped->Destroy();
}

TEST_F(PedTest, PedTakingTheDriverSeatRemovesTheDrivingPlayer) {
  kindtest::Players players(2);
  Ped* ped = NewPed();
  Vehicle* vehicle = NewVehicle(V{5, 5, 5});
  players[1]->SetVehicleSeat(vehicle, 0, qor::Player::kSeated);
  // The seat has to be taken by the player first, or the ped would have nobody to remove.
  ASSERT_EQ(vehicle->GetOccupantAt(0), players[1]);

  const auto sends = SendsOf([&] { ped->SetVehicleSeat(vehicle, 0, 1); });
  // The seat passes to the ped at once, while the player is still in the leaving state.
  EXPECT_EQ(vehicle->GetOccupantAt(0), ped);
  EXPECT_EQ(players[1]->GetVehicleState(), qor::Player::kLeaving);
  // Taking the seat may send other messages as well, so one match among them is enough. The match
  // is a message with no fields after its id, addressed to player 1 alone.
  bool toldToLeave = false;
  for (const nettest::Sent& s : sends) {
    toldToLeave |= BitsOf(s) == Bits(Message(GameMessageId::RemoveFromVehicle)) &&
                   playertest::IsToAddressOnly(s, playertest::FakePlayerPeer::AddressOf(1));
  }
  EXPECT_TRUE(toldToLeave);

  // Leaving frees the seat again.
  ped->SetVehicleSeat(nullptr, Ped::kNoSeat, 0);
  EXPECT_EQ(vehicle->GetOccupantAt(0), nullptr);
}

TEST_F(PedTest, PedController) {
  kindtest::Players players(3);
  Ped* ped = NewPed();
  // With both flags set, health and armour are left out and the state block shrinks to its flags
  // byte, 0x05. They must be set before the controller, because the message is built in that call.
  ped->SyncData().flags = qor::PedSyncData::kNoHealth | qor::PedSyncData::kNoArmour;

  // The controller's copy of message 121 carries the ped's state block.
  const auto sends = SendsOf([&] { ped->SetController(players[1], 1); });
  ASSERT_FALSE(sends.empty());
  bool stateToController = false;
  for (const nettest::Sent& s : sends) {
    // A send can name its receiver by address or by a target list, and either form counts as sent
    // to player 1.
    if (playertest::IsToAddressOnly(s, playertest::FakePlayerPeer::AddressOf(1)) ||
        s.targets == std::vector<std::uint16_t>{1}) {
      stateToController = BitsOf(s) == Bits(Message(GameMessageId::SetEntityController)
                                                 .Put<std::uint8_t>(10)
                                                 .Put(ped->GetId())
                                                 .Put<std::uint16_t>(1)
                                                 .Put<std::uint8_t>(1)
                                                 .Put<std::uint8_t>(0x05));
    }
  }
  EXPECT_TRUE(stateToController);
  EXPECT_EQ(ped->GetController(), players[1]);

  // The current controller again, even with another flag: nothing.
  EXPECT_TRUE(SendsOf([&] { ped->SetController(players[1], 0); }).empty());
  // A ped that cannot be controlled ignores every controller.
  Ped* fixed = NewPed(false);
  // The same call that sent messages for the first ped does nothing for one created as not
  // controllable.
  EXPECT_TRUE(SendsOf([&] { fixed->SetController(players[1], 1); }).empty());
  EXPECT_EQ(fixed->GetController(), nullptr);

  // Driving: the vehicle's control follows the ped's while the vehicle had
  // the ped's old controller; from a passenger seat it does not.
  Vehicle* vehicle = NewVehicle();
  // The qualified name calls the base version directly, past any override in Vehicle. It gives the
  // vehicle controller 1, the same as the ped's, which is the condition for following it.
  vehicle->Entity::SetController(1, 1);
  ped->SetVehicleSeat(vehicle, 0, 1);
  ped->SetController(players[2], 1);
  // The ped goes from controller 1 to 2. The vehicle still had 1, so it changes too and takes over
  // the flag.
  EXPECT_EQ(vehicle->GetControllerId(), 2);
  EXPECT_EQ(vehicle->GetControllerFlag(), 1);
  // A null controller clears the flag as well, although 1 is passed. The vehicle follows to no
  // controller.
  ped->SetController(nullptr, 1);
  EXPECT_EQ(ped->GetControllerId(), qor::Entity::kNoController);
  EXPECT_EQ(ped->GetControllerFlag(), 0);
  EXPECT_EQ(vehicle->GetControllerId(), qor::Entity::kNoController);

  // Ped and vehicle both have no controller now, so their old controllers match. Just the
  // passenger seat keeps the vehicle from following.
  ped->SetVehicleSeat(vehicle, 2, 1);
  ped->SetController(players[0], 1);
  EXPECT_EQ(vehicle->GetControllerId(), qor::Entity::kNoController);
}

TEST_F(PedTest, SyncedWeaponBecomesCurrent) {
  Ped* ped = NewPed();
  struct Step {
    std::uint32_t hash;
    std::uint16_t ammunition;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> weapons;
  };
  // The steps run on one ped, so each row is the whole list after it and the steps before. A new
  // hash is appended, while a known one keeps its place and has its ammunition replaced: 0x1000
  // stays second as it goes from 30 to 12 to 99.
  const Step steps[] = {
      {0x1000, 30, {{Ped::kUnarmed, 0}, {0x1000, 30}}},
      {0x1000, 12, {{Ped::kUnarmed, 0}, {0x1000, 12}}},  // the new entry again
      {0x2000, 5, {{Ped::kUnarmed, 0}, {0x1000, 12}, {0x2000, 5}}},
      {0x1000, 99, {{Ped::kUnarmed, 0}, {0x1000, 99}, {0x2000, 5}}},  // back to a known one
      {Ped::kUnarmed, 1, {{Ped::kUnarmed, 1}, {0x1000, 99}, {0x2000, 5}}},
  };
  for (const Step& step : steps) {
    ped->SyncCurrentWeapon(step.hash, step.ammunition);
    EXPECT_EQ(ped->GetCurrentWeapon(), step.hash);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> weapons;
    // Copies the entries into pairs, so that one comparison covers the order and the ammunition.
    for (const Ped::Weapon& w : ped->GetWeapons()) weapons.emplace_back(w.hash, w.ammunition);
    EXPECT_EQ(weapons, step.weapons);
  }
}

TEST_F(PedTest, ReportsOfNewWeaponsStopAtTheCap) {
  Ped* ped = NewPed();
  // The list already holds the unarmed entry, so the loop fills the rest with one round each. It
  // ends only because each new hash makes the list grow.
  for (std::uint32_t hash = 1; ped->GetWeapons().size() < Ped::kMaxWeapons; ++hash) ped->SyncCurrentWeapon(hash, 1);
  const std::uint32_t lastHeld = ped->GetCurrentWeapon();
  // A refused report changes neither the list nor the current weapon, so the ped stays with the
  // last one it could hold.
  ped->SyncCurrentWeapon(0xBEEF0000, 7);  // one more than the list may hold
  EXPECT_EQ(ped->GetWeapons().size(), Ped::kMaxWeapons);
  EXPECT_EQ(ped->GetCurrentWeapon(), lastHeld);
  // The cap concerns new entries. A report for a held weapon still switches to it and updates its
  // ammunition.
  ped->SyncCurrentWeapon(Ped::kUnarmed, 3);  // known weapons still switch
  EXPECT_EQ(ped->GetCurrentWeapon(), Ped::kUnarmed);
  EXPECT_EQ(ped->GetWeapons()[0].ammunition, 3u);
}

TEST(PedSyncData, WritesTheFieldsItsFlagsSelect) {
  struct Case {
    std::uint8_t flags;
    Bits bits;
  };
  // Each field gets its own digit pattern, so a wrong or swapped field can be told from the bytes.
  qor::PedSyncData block;
  block.health = 0x1111;
  block.secondValue = 0x2222;
  block.armour = 0x3333;
  block.thirdValue = 0x4444;
  block.fourthValue = 0x55;
  // The flags byte comes first in each case. 0x00 adds health and armour, and 0x05 drops both.
  // 0x2F also has bits 0 and 2 set, so health and armour stay out, and its other bits bring in the
  // second, third and fourth values. 0xD0 sets bits 4, 6 and 7, which change nothing, so the same
  // fields follow as for 0x00.
  const Case cases[] = {
      {0x00, BitBuilder().Put<std::uint8_t>(0x00).Put<std::uint16_t>(0x1111).Put<std::uint16_t>(0x3333)},
      {0x05, BitBuilder().Put<std::uint8_t>(0x05)},
      {0x2F, BitBuilder()
                 .Put<std::uint8_t>(0x2F)
                 .Put<std::uint16_t>(0x2222)
                 .Put<std::uint16_t>(0x4444)
                 .Put<std::uint8_t>(0x55)},
      {0xD0, BitBuilder().Put<std::uint8_t>(0xD0).Put<std::uint16_t>(0x1111).Put<std::uint16_t>(0x3333)},
  };
  for (const Case& c : cases) {
    block.flags = c.flags;
    EXPECT_EQ(kindtest::Written([&](RakNet::BitStream& out) { qor::WritePedSyncData(block, out); }), c.bits)
        << static_cast<int>(c.flags);
  }
}

}  // namespace
