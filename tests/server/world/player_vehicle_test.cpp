// The player's side of vehicles and his actions as his client receives them:
// asking him into and out of vehicles, the seat record the sync layer
// keeps, refused entries, spawning, animations, scenarios and removed world
// objects.

#include "VehicleTestSupport.h"

namespace {

using namespace vehicletest;
using playertest::FakePlayerPeer;
using playertest::IsToAddressOnly;
using qor::Player;

// Adds two checks to the vehicle fixture: whom a message went to and how, and the bytes a
// vehicle's record should have. The tests act on the server's player, catch what is sent, and
// compare whole messages, so one extra or missing byte fails them.
class PlayerVehicleTest : public VehicleTest {
 protected:
  // The id serves only to look up the fake peer's address. The checks are not fatal, so a wrong
  // target still lets priority and reliability be reported.
  static void ExpectToSelf(const nettest::Sent& s, std::uint16_t id, PacketPriority priority,
                           PacketReliability reliability) {
    EXPECT_TRUE(IsToAddressOnly(s, FakePlayerPeer::AddressOf(id)));
    EXPECT_EQ(s.priority, priority);
    EXPECT_EQ(s.reliability, reliability);
  }
  // Builds the expected record with the vehicle's own writer. The tests using it therefore prove
  // that the record is appended, not how it is laid out.
  static Bits SyncRecord(Vehicle& v) {
    return kindtest::Written([&](RakNet::BitStream& out) { v.WriteSync(out, false); });
  }
};

// All five calls share one capture, so a message from a single one fails the test. Seat 16 is the
// first number above the limit.
TEST_F(PlayerVehicleTest, PutIntoVehicleIgnoresOtherDimensionsAndSeatsAbove15) {
  Players players(1);
  Vehicle* other = NewVehicle({}, 0.0f, 3);
  Vehicle* v = NewVehicle();
  EXPECT_TRUE(SendsOf([&] {
                players[0]->PutIntoVehicle(other, 0);
                players[0]->PutIntoVehicle(v, 16);
                players[0]->PutIntoVehicle(nullptr, 0);
                players[0]->ScriptPutIntoVehicle(v, 16);
                // A negative seat does go out for a vehicle in the player's own dimension, as the
                // next test shows, so here it is the dimension that stops it.
                players[0]->ScriptPutIntoVehicle(other, -1);
              }).empty());
}

TEST_F(PlayerVehicleTest, PutIntoAVehicleNotYetStreamedBringsItsRecord) {
  Players players(1);
  players[0]->SetPosition({900, 0, 0});
  Vehicle* v = NewVehicle({10, 0, 0}, 90.0f);  // out of the player's range
  // Must hold before the first put: a vehicle already streamed could get the short message, and
  // the long form would go untested.
  ASSERT_FALSE(v->IsStreamed(players[0]));
  const Bits record = SyncRecord(*v);

  const nettest::Sent first = OnlySend([&] { players[0]->PutIntoVehicle(v, 2); });
  EXPECT_EQ(BitsOf(first), Bits(Message(GameMessageId::PutIntoVehicle)
                                     .Put<std::uint16_t>(0)
                                     .Put<std::uint8_t>(2)
                                     .Append(record)));
  ExpectToSelf(first, 0, LOW_PRIORITY, RELIABLE_ORDERED);
  // Sending the record also counts as streaming the vehicle in: the player now knows it, and its
  // id 0 enters his stream row.
  EXPECT_TRUE(v->IsStreamed(players[0]));
  EXPECT_EQ(players[0]->GetStreamRow()->vehicles, (std::vector<std::uint16_t>{0}));

  // Known and in the same grid cell: id and seat only. The seat record waits
  // for the client's report.
  const nettest::Sent second = OnlySend([&] { players[0]->PutIntoVehicle(v, 2); });
  EXPECT_EQ(BitsOf(second), Bits(Message(GameMessageId::PutIntoVehicle).Put<std::uint16_t>(0).Put<std::uint8_t>(2)));
  EXPECT_EQ(players[0]->GetVehicle(), nullptr);
  // Still a single 0: putting him in again must not list the vehicle twice.
  EXPECT_EQ(players[0]->GetStreamRow()->vehicles, (std::vector<std::uint16_t>{0}));

  // The script form lets a negative seat through as its byte.
  const nettest::Sent script = OnlySend([&] { players[0]->ScriptPutIntoVehicle(v, -1); });
  // Minus one cut to an unsigned byte is 256 - 1 = 255. The upper limit of 15 is not applied to
  // it.
  EXPECT_EQ(BitsOf(script), Bits(Message(GameMessageId::PutIntoVehicle).Put<std::uint16_t>(0).Put<std::uint8_t>(255)));

  // The plug-in seat operation asks the player the same way.
  const nettest::Sent plugin = OnlySend([&] { v->SetOccupant(4, players[0]); });
  EXPECT_EQ(BitsOf(plugin), Bits(Message(GameMessageId::PutIntoVehicle).Put<std::uint16_t>(0).Put<std::uint8_t>(4)));
}

TEST_F(PlayerVehicleTest, AStreamedVehicleInAnotherGridCellBringsItsRecordAgain) {
  Players players(1);
  Vehicle* v = NewVehicle();
  auto& grid = qor::StreamingGrid::GetInstance();
  // The cells are set directly on the grid, 3000 apart on both axes, so that player and vehicle do
  // not share one.
  grid.MovePlayer(*players[0], 0, 0);
  grid.MoveVehicle(*v, 3000, 3000);
  const nettest::Sent s = OnlySend([&] { players[0]->PutIntoVehicle(v, 0); });
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::PutIntoVehicle)
                                 .Put<std::uint16_t>(0)
                                 .Put<std::uint8_t>(0)
                                 .Append(SyncRecord(*v))));
  // The grid is a single shared instance, so both are taken out of the cells this test put them in
  // before it ends.
  qor::LeaveGridCell(*v);
  qor::LeaveGridCell(*players[0]);
}

// Walks one player through the leaving state. Asking him out moves him to kLeaving and remembers
// where he sat, a report of kOnFoot clears that memory, and a refused entry fills it with the seat
// he was denied.
TEST_F(PlayerVehicleTest, LeavingRequestsAndRefusedEntries) {
  Players players(1);
  Player* p = players[0];
  Vehicle* v = NewVehicle();
  const Bits leave = Message(GameMessageId::RemoveFromVehicle);

  p->SetVehicleSeat(v, 3, Player::kSeated);
  nettest::Sent s = OnlySend([&] { p->RemoveFromVehicle(); });
  EXPECT_EQ(BitsOf(s), leave);
  ExpectToSelf(s, 0, MEDIUM_PRIORITY, RELIABLE);
  EXPECT_EQ(p->GetVehicleState(), Player::kLeaving);
  // Vehicle and seat are taken from the seat record at the moment of the request, here seat 3.
  EXPECT_EQ(p->GetRememberedVehicle(), v);
  EXPECT_EQ(p->GetRememberedSeat(), 3);
  // Still seated until the client reports it is on foot.
  EXPECT_EQ(p->GetVehicle(), v);

  s = OnlySend([&] { p->RequestVehicleExit(); });
  EXPECT_EQ(BitsOf(s), leave);
  // Same bytes as RemoveFromVehicle, but sent unreliably.
  ExpectToSelf(s, 0, MEDIUM_PRIORITY, UNRELIABLE);

  p->SetVehicleSeat(nullptr, Player::kNoSeat, Player::kOnFoot);
  EXPECT_EQ(p->GetRememberedVehicle(), nullptr);
  // A player on foot told to leave waits in state 4 for his next report.
  p->RemoveFromVehicle();
  // The state changes even though he sits nowhere, which leaves the remembered vehicle empty until
  // RememberBlockedSeat supplies one.
  EXPECT_EQ(p->GetVehicleState(), Player::kLeaving);
  EXPECT_EQ(p->GetRememberedVehicle(), nullptr);
  p->RememberBlockedSeat(v, 6);
  EXPECT_EQ(p->GetRememberedVehicle(), v);
  EXPECT_EQ(p->GetRememberedSeat(), 6);

  // Back on foot first, so that the next call meets a player who is not leaving and must be
  // ignored.
  p->SetVehicleSeat(nullptr, Player::kNoSeat, Player::kOnFoot);
  p->RememberBlockedSeat(v, 7);  // only while leaving
  EXPECT_EQ(p->GetRememberedVehicle(), nullptr);

  s = OnlySend([&] { p->BlockVehicleEntry(v, 1); });
  EXPECT_EQ(BitsOf(s), leave);
  ExpectToSelf(s, 0, MEDIUM_PRIORITY, UNRELIABLE);
  // He was on foot and never seated, yet he ends up leaving, with the refused vehicle and seat 1
  // remembered.
  EXPECT_EQ(p->GetVehicleState(), Player::kLeaving);
  EXPECT_EQ(p->GetRememberedVehicle(), v);
  EXPECT_EQ(p->GetRememberedSeat(), 1);
  s = OnlySend([&] { p->BlockVehicleEntryReliable(v, 2); });
  ExpectToSelf(s, 0, MEDIUM_PRIORITY, RELIABLE);
  // A second refusal while he is already leaving replaces the remembered seat: 1 becomes 2.
  EXPECT_EQ(p->GetRememberedSeat(), 2);
}

TEST_F(PlayerVehicleTest, SeatRecordFollowsTheVehicle) {
  Players players(2);
  Vehicle* v = NewVehicle({50, 60, 70});
  Player* p = players[0];
  // Kept different from the vehicle's position, so the checks below can tell his own position from
  // the effective one.
  p->SetPosition({1, 1, 1});
  p->SetVehicleSeat(v, 0, Player::kSeated);
  EXPECT_EQ(p->GetVehicle(), v);
  EXPECT_EQ(p->GetSeat(), 0);
  EXPECT_EQ(p->GetAction(), "in_vehicle");
  // While seated, the effective position is the vehicle's, and his own stays as it was.
  EXPECT_EQ(p->GetEffectivePosition(), (V{50, 60, 70}));
  EXPECT_EQ(p->GetPosition(), (V{1, 1, 1}));

  // Seating another player in his seat asks him out.
  const auto sends = SendsOf([&] { players[1]->SetVehicleSeat(v, 0, Player::kSeated); });
  // Fatal on purpose, since back() on an empty vector is undefined. Only the last message is
  // examined, so seating may send others before it.
  ASSERT_FALSE(sends.empty());
  const nettest::Sent& out = sends.back();
  EXPECT_EQ(BitsOf(out), Bits(Message(GameMessageId::RemoveFromVehicle)));
  EXPECT_TRUE(IsToAddressOnly(out, FakePlayerPeer::AddressOf(0)));
  EXPECT_EQ(p->GetVehicleState(), Player::kLeaving);
  // The seat belongs to the newcomer at once, although the first player is still only leaving.
  EXPECT_EQ(v->GetOccupantAt(0), players[1]);

  // Moving seats within the vehicle frees the old one.
  players[1]->SetVehicleSeat(v, 5, Player::kSeated);
  EXPECT_EQ(v->GetOccupantAt(0), nullptr);
  EXPECT_EQ(v->GetOccupantAt(5), players[1]);

  players[1]->SetVehicleSeat(nullptr, Player::kNoSeat, Player::kOnFoot);
  // Getting out copies the vehicle's position into his own; he was never placed there by the test.
  EXPECT_EQ(players[1]->GetPosition(), (V{50, 60, 70}));
  // Compares addresses, not values: on foot, the effective position is a reference to his own
  // position itself.
  EXPECT_EQ(&players[1]->GetEffectivePosition(), &players[1]->GetPosition());
  EXPECT_EQ(v->GetOccupantAt(5), nullptr);
}

TEST_F(PlayerVehicleTest, ADriverWhoMayNotControlEntitiesGivesUpControlWithTheSeat) {
  for (bool mayControl : {false, true}) {
    Players players(2);
    Vehicle* v = NewVehicle();
    players[0]->SetCanRequestEntityControl(mayControl);
    // The passenger is barred in both passes, so control cannot pass to him and the result depends
    // on the driver alone.
    players[1]->SetCanRequestEntityControl(false);
    players[0]->SetVehicleSeat(v, 0, Player::kSeated);
    players[1]->SetVehicleSeat(v, 1, Player::kSeated);
    // Taking seat 0 gives control even to a driver who may not request it; the permission matters
    // only once he leaves.
    ASSERT_EQ(v->GetController(), players[0]);
    players[0]->SetVehicleSeat(nullptr, Player::kNoSeat, Player::kOnFoot);
    EXPECT_EQ(v->GetController(), mayControl ? players[0] : nullptr) << mayControl;
    // Destroyed within the pass, while this pass's players still exist, so the next pass starts
    // with a vehicle of its own.
    v->Destroy();
  }
}

// Acts on player 1 of two, so a message sent to player 0 or to both would be noticed.
TEST_F(PlayerVehicleTest, SpawnAndRemovedObjectsReachOnlyThePlayer) {
  Players players(2);
  Player* p = players[1];
  struct Case {
    const char* name;
    std::function<void()> act;
    Bits message;
  };
  // A heading left out is not sent as zero: the message simply ends after the position, four bytes
  // shorter.
  const Case cases[] = {
      {"spawn", [&] { p->Spawn({1, 2, 3}, 90.0f); },
       Message(GameMessageId::SpawnPlayer).Put(V{1, 2, 3}).Put(90.0f)},
      {"script spawn", [&] { p->ScriptSpawn({1, 2, 3}, std::nullopt); },
       Message(GameMessageId::SpawnPlayer).Put(V{1, 2, 3})},
      {"script spawn with heading", [&] { p->ScriptSpawn({1, 2, 3}, 90.0f); },
       Message(GameMessageId::SpawnPlayer).Put(V{1, 2, 3}).Put(90.0f)},
      {"remove object", [&] { p->RemoveObject(0xDEADBEEF, {4, 5, 6}, 2.5f); },
       Message(GameMessageId::RemoveObject).Put<std::uint32_t>(0xDEADBEEF).Put(V{4, 5, 6}).Put(2.5f)},
  };
  for (const Case& c : cases) {
    const nettest::Sent s = OnlySend(c.act);
    EXPECT_EQ(BitsOf(s), c.message) << c.name;
    ExpectToSelf(s, 1, MEDIUM_PRIORITY, RELIABLE);
  }
}

TEST_F(PlayerVehicleTest, AnimationsReachThePlayerAndEveryoneHeStreams) {
  Players players(4);
  Player* p = players[2];
  struct Case {
    const char* name;
    std::function<void()> act;
    // What follows the message id and the player's id, which are the same for every case and added
    // in the loop.
    Bits afterId;
    GameMessageId message;
  };
  // Optional values are cut off at the first one missing. In "texts only" the 3 is given but the
  // speed is not, so neither is written.
  const Case cases[] = {
      {"play", [&] { p->PlayAnimation("dict", "anim", 8.0f, 49); },
       BitBuilder().Text("dict").Text("anim").Put(8.0f).Put<std::int32_t>(49), GameMessageId::PlayAnimation},
      {"script, speed only", [&] { p->ScriptPlayAnimation("d", "n", 8.0f, std::nullopt); },
       BitBuilder().Text("d").Text("n").Put(8.0f), GameMessageId::PlayAnimation},
      {"script, texts only", [&] { p->ScriptPlayAnimation("d", "n", std::nullopt, 3); },
       BitBuilder().Text("d").Text("n"), GameMessageId::PlayAnimation},
      {"scenario", [&] { p->PlayScenario("WORLD_HUMAN_SMOKING"); }, BitBuilder().Text("WORLD_HUMAN_SMOKING"),
       GameMessageId::PlayScenario},
      {"stop", [&] { p->StopAnimation(); }, BitBuilder(), GameMessageId::StopAnimation},
  };
  for (bool streams : {false, true}) {
    // The row is filled by hand. Its order 3, 0 is not sorted, so the targets must come out as 2,
    // 3, 0: himself first, then the row as it stands, without player 1.
    p->GetStreamRow()->players = streams ? std::vector<std::uint16_t>{3, 0} : std::vector<std::uint16_t>{};
    const std::vector<std::uint16_t> expected = streams ? std::vector<std::uint16_t>{2, 3, 0}
                                                        : std::vector<std::uint16_t>{2};
    for (const Case& c : cases) {
      const nettest::Sent s = OnlySend(c.act);
      EXPECT_EQ(BitsOf(s), Bits(Message(c.message).Put<std::uint16_t>(2).Append(c.afterId))) << c.name;
      EXPECT_EQ(s.targets, expected) << c.name;
      EXPECT_EQ(s.priority, MEDIUM_PRIORITY) << c.name;
      EXPECT_EQ(s.reliability, RELIABLE) << c.name;
    }
  }
  // Takes the handwritten ids out again before the players go away.
  p->GetStreamRow()->players.clear();

  // The output needs room for one entry more than the list: 3 + 1 = 4, which is also the count
  // returned.
  std::uint16_t out[4] = {};
  const std::vector<std::uint16_t> list{9, 8, 7};
  EXPECT_EQ(qor::PrependIdToList(5, list, out), 4u);
  EXPECT_EQ(std::vector<std::uint16_t>(out, out + 4), (std::vector<std::uint16_t>{5, 9, 8, 7}));
}

}  // namespace
