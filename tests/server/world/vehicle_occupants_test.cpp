// Seats, control and trailers of vehicles as sequences of entries, exits,
// attachments and destructions, including plug-ins that refuse, destroy or
// re-link vehicles from inside the events. Run under AddressSanitizer these
// also show that no list keeps a vehicle that is gone.

#include "VehicleTestSupport.h"

namespace {

using namespace vehicletest;
using qor::Player;

// The controller id of an entity that nobody controls.
constexpr std::uint16_t kNone = qor::Entity::kNoController;

// Seats and trailers are links held on two sides: the occupant knows its vehicle and the vehicle
// its occupant, the trailer knows its tower and the tower lists its trailers. The tests change one
// side and check both, along with the control that follows from it. Many of them also compare the
// event log, whose entries name vehicles and players by id, so creation order matters.
class VehicleOccupantTest : public VehicleTest {
 protected:
  // Seating starts from the player, as a report from a client would. The vehicle's seat list and
  // its controller have to follow from this call.
  static void Seat(Player* player, Vehicle* vehicle, std::uint8_t seat) {
    player->SetVehicleSeat(vehicle, seat, Player::kSeated);
  }
  static void Unseat(Player* player) { player->SetVehicleSeat(nullptr, Player::kNoSeat, Player::kOnFoot); }
  // A link counts when both directions agree and the trailer is listed exactly once, so duplicates
  // fail too.
  static bool Linked(Vehicle* tower, Vehicle* trailer) {
    const auto& list = tower->Trailers();
    return trailer->GetTower() == tower && std::count(list.begin(), list.end(), trailer) == 1;
  }
};

// --- seats and control ---

TEST_F(VehicleOccupantTest, EntryGivesControlByTheSeatAndThePlayersPermission) {
  Players players(2);
  Vehicle* v = NewVehicle();
  // Without this permission a passenger does not gain control, which is why seat 2 leaves the
  // vehicle uncontrolled.
  players[0]->SetCanRequestEntityControl(false);
  Seat(players[0], v, 2);
  EXPECT_EQ(v->GetControllerId(), kNone);
  EXPECT_EQ(v->GetOccupantAt(2), players[0]);
  EXPECT_EQ(players[0]->GetVehicle(), v);
  // The addresses are compared, not the values: while seated, the player's effective position is
  // the vehicle's own position object and moves with it.
  EXPECT_EQ(&players[0]->GetEffectivePosition(), &v->GetPosition());

  // Seat 0 is the driver's, and a driver gets control with flag 1.
  Seat(players[1], v, 0);
  EXPECT_EQ(v->GetController(), players[1]);
  EXPECT_EQ(v->GetControllerFlag(), 1);

  // The driver leaves: the passenger may not take control, so it stays with
  // the driver.
  Unseat(players[1]);
  // Control can stay with a player who is no longer inside, so the controller must not be taken
  // for an occupant.
  EXPECT_EQ(v->GetController(), players[1]);
  EXPECT_EQ(v->GetOccupantAt(0), nullptr);

  // The last occupant leaves an untowed vehicle: nobody controls it.
  Unseat(players[0]);
  // The same player who was denied control as a passenger now gets it as driver, because the
  // permission applies to passengers alone.
  Seat(players[0], v, 0);
  EXPECT_EQ(v->GetController(), players[0]);  // a driver always takes control
  Unseat(players[0]);
  EXPECT_EQ(v->GetControllerId(), kNone);
  EXPECT_EQ(v->GetControllerFlag(), 0);
}

// When a controlling occupant leaves, a remaining passenger comes first, and the tower's
// controller follows once the vehicle is empty.
TEST_F(VehicleOccupantTest, ControlPassesToThePassengerOrToTheTower) {
  Players players(3);
  Vehicle* tower = NewVehicle();
  Vehicle* v = NewVehicle({10, 0, 0});
  ASSERT_TRUE(v->SetTraileredBy(tower));
  // Flag 0 differs from the 1 that occupants bring, so the last check can tell that the flag was
  // copied from the tower.
  tower->SetController(players[2], 0);
  Seat(players[0], v, 0);
  Seat(players[1], v, 3);
  EXPECT_EQ(v->GetController(), players[0]);

  Unseat(players[0]);
  EXPECT_EQ(v->GetController(), players[1]);

  // The last one out of a towed vehicle: the tower's controller takes over
  // with the tower's flag.
  Unseat(players[1]);
  EXPECT_EQ(v->GetController(), players[2]);
  EXPECT_EQ(v->GetControllerFlag(), 0);
}

// A ped cannot control a vehicle itself; the player who controls the ped does so in its place.
TEST_F(VehicleOccupantTest, PedsBringTheirControllingPlayer) {
  Players players(2);
  Vehicle* v = NewVehicle();
  qor::Ped* driver = NewPed();
  qor::Ped* passenger = NewPed();
  driver->SetController(players[0], 1);
  passenger->SetController(players[1], 1);

  passenger->SetVehicleSeat(v, 1, 1);
  EXPECT_EQ(v->GetController(), players[1]);
  driver->SetVehicleSeat(v, 0, 1);
  EXPECT_EQ(v->GetController(), players[0]);

  // Control of a ped in the driver seat moves the vehicle's control along.
  driver->SetController(players[1], 1);
  EXPECT_EQ(v->GetController(), players[1]);

  // The order is by seat, not by entry: the passenger got in first but comes second. The script
  // functions below leave peds out altogether.
  EXPECT_EQ(v->GetOccupants(), (std::vector<zavo::IEntity*>{driver, passenger}));
  EXPECT_TRUE(v->ScriptGetOccupants().empty());
  EXPECT_EQ(v->ScriptGetOccupant(0), nullptr);
  EXPECT_EQ(v->GetFirstOccupant(), driver);

  // A ped taking a player's seat asks the player to leave.
  Seat(players[0], v, 4);
  EXPECT_EQ(v->ScriptGetOccupants(), (std::vector<Player*>{players[0]}));
  // The ped gets the seat at once, while the player is sent RemoveFromVehicle. The ped's former
  // seat 1 must be free afterwards.
  const auto sends = SendsOf([&] { passenger->SetVehicleSeat(v, 4, 1); });
  ASSERT_FALSE(sends.empty());
  EXPECT_EQ(MessageIdOf(sends.back()), static_cast<std::uint16_t>(GameMessageId::RemoveFromVehicle));
  EXPECT_EQ(v->GetOccupantAt(4), passenger);
  EXPECT_EQ(v->GetOccupantAt(1), nullptr);
}

TEST_F(VehicleOccupantTest, SeatIndicesAboveFifteenAreIgnored) {
  Players players(1);
  Vehicle* v = NewVehicle();
  // Seats run from 0 to 15, so 16 is the first index past the end and has to be caught before the
  // seat list is touched.
  EXPECT_EQ(v->SetOccupantAt(players[0], 16), nullptr);
  EXPECT_EQ(v->GetOccupantAt(16), nullptr);
  EXPECT_EQ(v->GetOccupant(255), nullptr);
  EXPECT_TRUE(v->GetOccupants().empty());
  // Another kind is not seated by the plug-in operation.
  v->SetOccupant(0, NewPed());
  EXPECT_EQ(v->GetOccupantAt(0), nullptr);
}

TEST_F(VehicleOccupantTest, DimensionCarriesTheOccupantsInOneMessage) {
  Players players(1);
  Vehicle* v = NewVehicle();
  qor::Ped* ped = NewPed();
  Seat(players[0], v, 0);
  ped->SetVehicleSeat(v, 2, 1);
  v->MarkCreateRecordValid();
  // The vehicle takes everyone inside along. The body is the new dimension followed by pairs of
  // kind and id: 1 for the vehicle, 0 for the player, 10 for the ped, with occupants in seat
  // order. The dimension is also part of the create record, so that goes stale.
  const nettest::Sent s = OnlySend([&] { v->SetDimension(9); });
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::SetEntityDimension)
                                 .Put<std::uint32_t>(9)
                                 .Put<std::uint8_t>(1)
                                 .Put(v->GetId())
                                 .Put<std::uint8_t>(0)
                                 .Put<std::uint16_t>(0)
                                 .Put<std::uint8_t>(10)
                                 .Put(ped->GetId())));
  EXPECT_TRUE(worldtest::IsToAll(s));
  EXPECT_EQ(s.priority, HIGH_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  EXPECT_FALSE(v->IsCreateRecordValid());
  EXPECT_EQ(players[0]->GetDimension(), 9u);
  EXPECT_EQ(ped->GetDimension(), 9u);
}

// --- trailers ---

TEST_F(VehicleOccupantTest, AttachingNeedsTheTowerWithin32Units) {
  Players players(1);
  Vehicle* tower = NewVehicle({0, 0, 0});
  // 33 units is just too far. The near vehicle is 31 units straight up, so height counts towards
  // this distance, unlike in the streaming range.
  Vehicle* far = NewVehicle({0, 33, 0});
  Vehicle* near = NewVehicle({0, 0, 31});
  tower->SetController(players[0], 1);

  EXPECT_FALSE(far->SetTraileredBy(tower));
  // The distance is checked before plug-ins are asked, so a refusal for distance leaves no trace
  // in the log.
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(far->GetTower(), nullptr);

  EXPECT_TRUE(near->SetTraileredBy(tower));
  // The tower's id comes first, then the trailer's. It is 2 because the far vehicle took id 1.
  EXPECT_EQ(Log(), (std::vector<std::string>{"attach 0 2"}));
  EXPECT_TRUE(Linked(tower, near));
  EXPECT_EQ(tower->GetTrailer(), near);
  EXPECT_EQ(near->GetTraileredBy(), tower);
  // Attaching hands the tower's controller to the trailer with flag 1.
  EXPECT_EQ(near->GetController(), players[0]);
  EXPECT_EQ(near->GetControllerFlag(), 1);

  // The same tower again is refused without an event.
  EXPECT_FALSE(near->SetTraileredBy(tower));
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(VehicleOccupantTest, APluginMayRefuseAttachingButNotDetaching) {
  Players players(1);
  Vehicle* tower = NewVehicle();
  Vehicle* trailer = NewVehicle({5, 0, 0});
  tower->SetController(players[0], 1);
  // A false answer stops the attaching before either side of the link is written.
  VehicleEvents::Get().answer = false;
  EXPECT_FALSE(trailer->SetTraileredBy(tower));
  EXPECT_EQ(trailer->GetTower(), nullptr);
  EXPECT_TRUE(tower->Trailers().empty());

  VehicleEvents::Get().answer = true;
  ASSERT_TRUE(trailer->SetTraileredBy(tower));
  VehicleEvents::Get().answer = false;
  Log().clear();
  // The event is still raised on detaching, but its answer is ignored.
  EXPECT_TRUE(trailer->SetTraileredBy(nullptr));
  EXPECT_EQ(Log(), (std::vector<std::string>{"detach 0 1"}));
  EXPECT_EQ(trailer->GetTower(), nullptr);
  EXPECT_TRUE(tower->Trailers().empty());
  // Detaching hands the trailer the tower's controller with flag 0.
  EXPECT_EQ(trailer->GetController(), players[0]);
  EXPECT_EQ(trailer->GetControllerFlag(), 0);
  // There is no tower left to leave, so the call reports that nothing changed.
  EXPECT_FALSE(trailer->SetTraileredBy(nullptr));
}

// A trailer has one tower at a time. Moving it is a detach followed by an attach, and the detach
// is not undone when the attach is refused.
TEST_F(VehicleOccupantTest, ReattachingLeavesTheFirstTowerEvenWhenARefusalFollows) {
  Vehicle* first = NewVehicle();
  Vehicle* second = NewVehicle({0, 10, 0});
  Vehicle* trailer = NewVehicle({0, 5, 0});
  ASSERT_TRUE(trailer->SetTraileredBy(first));
  Log().clear();
  EXPECT_TRUE(trailer->SetTraileredBy(second));
  EXPECT_EQ(Log(), (std::vector<std::string>{"detach 0 2", "attach 1 2"}));
  EXPECT_TRUE(first->Trailers().empty());
  EXPECT_TRUE(Linked(second, trailer));

  VehicleEvents::Get().answer = false;
  // The trailer has already left the second tower when the plug-in refuses the first, so it ends
  // up free.
  EXPECT_FALSE(trailer->SetTraileredBy(first));
  EXPECT_EQ(trailer->GetTower(), nullptr);
  EXPECT_TRUE(first->Trailers().empty());
  EXPECT_TRUE(second->Trailers().empty());
}

TEST_F(VehicleOccupantTest, TowingChainsNeverCloseALoop) {
  Vehicle* a = NewVehicle();
  Vehicle* b = NewVehicle({0, 5, 0});
  Vehicle* c = NewVehicle({0, 10, 0});
  ASSERT_TRUE(b->SetTraileredBy(a));
  ASSERT_TRUE(c->SetTraileredBy(b));
  Log().clear();
  // The chain is a, b, c with a in front. Hanging a behind c, behind b or behind itself would make
  // a loop, which would leave anything that follows the tower links running forever. All three are
  // within 32 units, so distance is not what refuses them.
  EXPECT_FALSE(a->SetTraileredBy(c));
  EXPECT_FALSE(a->SetTraileredBy(b));
  EXPECT_FALSE(a->SetTraileredBy(a));
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(a->GetTower(), nullptr);

  // Control runs down the whole chain.
  Players players(1);
  // The flag given to a is 0, but the towed vehicles receive 1.
  a->SetController(players[0], 0);
  EXPECT_EQ(b->GetController(), players[0]);
  EXPECT_EQ(c->GetController(), players[0]);
  EXPECT_EQ(c->GetControllerFlag(), 1);
  // Clearing the control also runs down the chain, and the flag becomes 0 even though 1 was
  // passed.
  a->SetController(nullptr, 1);
  EXPECT_EQ(c->GetControllerId(), kNone);
  EXPECT_EQ(c->GetControllerFlag(), 0);

  // A plug-in that links the vehicles the other way round during the
  // attach event does not get a loop either.
  Vehicle* d = NewVehicle({0, 15, 0});
  // The nested call raises an attach event of its own; without this guard the handler would call
  // itself again.
  bool fired = false;
  VehicleEvents::Get().onTrailer = [&](zavo::IVehicle*, zavo::IVehicle*, bool attached) {
    if (!attached || fired) return;
    fired = true;
    c->SetTraileredBy(d);
  };
  // While d is being attached to c, the handler attaches c to d. The conditions must therefore be
  // checked again after the event, and the link made by the plug-in stands.
  EXPECT_FALSE(d->SetTraileredBy(c));
  EXPECT_EQ(d->GetTower(), nullptr);
  EXPECT_TRUE(Linked(d, c));
}

TEST_F(VehicleOccupantTest, DestroyingATowerFreesAllItsTrailers) {
  Vehicle* tower = NewVehicle();
  Vehicle* trailers[3] = {NewVehicle({1, 0, 0}), NewVehicle({2, 0, 0}), NewVehicle({3, 0, 0})};
  for (Vehicle* t : trailers) ASSERT_TRUE(t->SetTraileredBy(tower));
  Vehicle* above = NewVehicle({0, 1, 0});
  ASSERT_TRUE(tower->SetTraileredBy(above));
  Log().clear();
  VehicleEvents::Get().answer = false;  // cannot keep anything attached
  tower->Destroy();
  // The trailers go first, in the order they were attached, and the tower's own link to the
  // vehicle above it goes last.
  EXPECT_EQ(Log(), (std::vector<std::string>{"detach 0 1", "detach 0 2", "detach 0 3", "detach 4 0"}));
  for (Vehicle* t : trailers) EXPECT_EQ(t->GetTower(), nullptr);
  EXPECT_TRUE(above->Trailers().empty());

  // A new vehicle, perhaps in the same memory, hangs nowhere.
  Vehicle* next = NewVehicle();
  EXPECT_EQ(next->GetTower(), nullptr);
  EXPECT_TRUE(next->Trailers().empty());
  EXPECT_TRUE(above->Trailers().empty());
}

TEST_F(VehicleOccupantTest, DestroyingAnAttachedTrailerEmptiesTheTowersList) {
  Vehicle* tower = NewVehicle();
  Vehicle* trailer = NewVehicle({1, 0, 0});
  ASSERT_TRUE(trailer->SetTraileredBy(tower));
  // The link is removed from the trailer's side here, and both the internal list and the plug-in
  // getters must show it gone.
  trailer->Destroy();
  EXPECT_TRUE(tower->Trailers().empty());
  EXPECT_EQ(tower->GetTrailer(), nullptr);
  EXPECT_TRUE(tower->GetTrailers().empty());
}

// After each event, either vehicle may no longer exist. SetTraileredBy has to notice that and
// return false without using the destroyed one.
TEST_F(VehicleOccupantTest, PluginsDestroyingVehiclesInsideTrailerEvents) {
  struct Case {
    const char* name;
    bool destroyTower;       // else the trailer
    bool duringAttach;       // else during the detach from the first tower
  };
  const Case cases[] = {
      {"trailer during attach", false, true},
      {"tower during attach", true, true},
      {"trailer during detach", false, false},
      {"new tower during detach", true, false},
  };
  for (const Case& c : cases) {
    Vehicle* first = NewVehicle();
    Vehicle* tower = NewVehicle({0, 5, 0});
    Vehicle* trailer = NewVehicle({0, 2, 0});
    // A detach event needs an existing link, so these cases start out attached to the first tower.
    if (!c.duringAttach) {
      ASSERT_TRUE(trailer->SetTraileredBy(first)) << c.name;
    }
    bool fired = false;
    VehicleEvents::Get().onTrailer = [&](zavo::IVehicle*, zavo::IVehicle*, bool attached) {
      // Destroying a vehicle can raise further trailer events, so the handler acts once and on the
      // chosen event alone.
      if (attached != c.duringAttach || fired) return;
      fired = true;
      (c.destroyTower ? tower : trailer)->Destroy();
    };
    EXPECT_FALSE(trailer->SetTraileredBy(tower)) << c.name;
    // The pointers from above may be dangling by now, so the check goes through the registry's
    // live vehicles instead.
    for (qor::Entity* e : qor::KindRegistry::Of(qor::entity_t::Vehicle).Live()) {
      auto* v = static_cast<Vehicle*>(e);
      EXPECT_TRUE(v->Trailers().empty()) << c.name;
      EXPECT_EQ(v->GetTower(), nullptr) << c.name;
    }
    worldtest::DestroyAll(qor::entity_t::Vehicle);
    // The handler captured variables of this loop pass by reference and must be gone before they
    // are.
    VehicleEvents::Get().Reset();
  }
}

TEST_F(VehicleOccupantTest, APluginCannotLinkAVehicleThatIsBeingDestroyed) {
  Vehicle* tower = NewVehicle();
  Vehicle* trailer = NewVehicle({1, 0, 0});
  Vehicle* other = NewVehicle({2, 0, 0});
  ASSERT_TRUE(trailer->SetTraileredBy(tower));
  // The detach event is raised while the tower is being destroyed. Linking it in either direction
  // at that moment would leave a pointer to a vehicle that is about to vanish.
  VehicleEvents::Get().onTrailer = [&](zavo::IVehicle*, zavo::IVehicle*, bool attached) {
    if (attached) return;
    EXPECT_FALSE(other->SetTraileredBy(tower));
    EXPECT_FALSE(tower->SetTraileredBy(other));
  };
  tower->Destroy();
  EXPECT_EQ(other->GetTower(), nullptr);
  EXPECT_TRUE(other->Trailers().empty());
  EXPECT_EQ(trailer->GetTower(), nullptr);
}

// --- destruction with occupants ---

TEST_F(VehicleOccupantTest, DestroyingAVehicleEjectsEveryoneWithExitEvents) {
  Players players(3);
  Vehicle* v = NewVehicle({7, 8, 9});
  qor::Ped* ped = NewPed();
  Seat(players[0], v, 0);
  Seat(players[1], v, 5);
  ped->SetVehicleSeat(v, 1, 1);
  // Player 2 was refused an entry into this vehicle.
  players[2]->BlockVehicleEntry(v, 3);
  Log().clear();
  v->Destroy();
  // Each player gets a start and an exit event, in seat order: seat 0, then seat 5. The ped is put
  // out without events.
  EXPECT_EQ(Log(), (std::vector<std::string>{"start exit 0 0", "exit 0 0", "start exit 1 0", "exit 1 0"}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(players[i]->GetVehicle(), nullptr);
    EXPECT_EQ(players[i]->GetSeat(), Player::kNoSeat);
    EXPECT_EQ(players[i]->GetVehicleState(), Player::kOnFoot);
    EXPECT_EQ(players[i]->GetPosition(), (V{7, 8, 9}));
    // The effective position must be the player's own again; until now it referred to a member of
    // the vehicle being destroyed.
    EXPECT_EQ(&players[i]->GetEffectivePosition(), &players[i]->GetPosition());
  }
  EXPECT_EQ(ped->GetVehicle(), nullptr);
  EXPECT_EQ(ped->GetPosition(), (V{7, 8, 9}));
  EXPECT_EQ(players[2]->GetRememberedVehicle(), nullptr);
}

TEST_F(VehicleOccupantTest, APlayerWhoseSeatWasEmptiedStillLeavesTheDestroyedVehicle) {
  Players players(2);
  Vehicle* v = NewVehicle({1, 2, 3});
  Seat(players[0], v, 0);
  // Just the vehicle's side is cleared. The player still holds the vehicle, so the two sides
  // disagree from here on.
  v->SetOccupant(0, nullptr);  // a plug-in empties the seat under him
  Seat(players[1], v, 0);
  EXPECT_EQ(v->GetOccupantAt(0), players[1]);
  // The first player's late exit does not throw out the second.
  Unseat(players[0]);
  EXPECT_EQ(v->GetOccupantAt(0), players[1]);
  Seat(players[0], v, 0);  // reported into the same seat: the other is asked out
  EXPECT_EQ(v->GetOccupantAt(0), players[0]);

  v->SetOccupant(0, nullptr);
  // The seat list no longer names player 0, so ejecting by seats alone would miss him and leave
  // him with a pointer to a destroyed vehicle.
  v->Destroy();
  EXPECT_EQ(players[0]->GetVehicle(), nullptr);
  EXPECT_EQ(players[0]->GetPosition(), (V{1, 2, 3}));
}

TEST_F(VehicleOccupantTest, APlayerLeavingTheServerFreesHisSeat) {
  Vehicle* v = NewVehicle();
  {
    Players players(2);
    Seat(players[0], v, 0);
    Seat(players[1], v, 1);
    // The driver's seat is freed and control passes to the remaining passenger, as with an
    // ordinary exit.
    playertest::Leave(players[0]);
    EXPECT_EQ(v->GetOccupantAt(0), nullptr);
    EXPECT_EQ(v->GetController(), players[1]);
  }
  // Player 1 never got out; the end of the block removed him together with the Players object.
  EXPECT_TRUE(v->GetOccupants().empty());
  EXPECT_EQ(v->GetControllerId(), kNone);
}

TEST_F(VehicleOccupantTest, ScriptControllerChangesOnlyWhenTheDriverDoesNotHoldIt) {
  Players players(2);
  Vehicle* v = NewVehicle();
  v->ScriptSetController(players[0]);
  EXPECT_EQ(v->GetController(), players[0]);
  EXPECT_EQ(v->GetControllerFlag(), 1);
  Seat(players[0], v, 0);
  // The driver already has control, so the script's request is ignored. After he gets out, the
  // same call succeeds.
  v->ScriptSetController(players[1]);
  EXPECT_EQ(v->GetController(), players[0]);
  Unseat(players[0]);
  v->ScriptSetController(players[1]);
  EXPECT_EQ(v->GetController(), players[1]);
  v->ScriptSetController(nullptr);
  EXPECT_EQ(v->GetControllerId(), kNone);
}

TEST_F(VehicleOccupantTest, StreamersReceiveControllerAndCollectedMessages) {
  Players players(3);
  Vehicle* v = NewVehicle();  // players 0..2 at the origin stream it
  const nettest::Sent s = OnlySend([&] { v->SetController(players[1], 1); });
  // The new controller is among the recipients too.
  EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{0, 1, 2}));
  const nettest::Sent relay = OnlySend([&] {
    server::OutgoingPacketInfo& record = qor::BeginDirectMessage(GameMessageId::ExplodeVehicle);
    // The second argument is an id to leave out, so a message can be passed on to everyone who
    // streams the vehicle except that player.
    v->CollectStreamedPlayerIds(record, 1);
  });
  EXPECT_EQ(relay.targets, (std::vector<std::uint16_t>{0, 2}));
  v->SetStreamedBy(0, false);
  v->SetStreamedBy(2, false);
  // Player 1 is the last streamer and is the one left out. With no recipients, the message that
  // was begun must not be sent.
  EXPECT_TRUE(SendsOf([&] {
                server::OutgoingPacketInfo& record = qor::BeginDirectMessage(GameMessageId::ExplodeVehicle);
                v->CollectStreamedPlayerIds(record, 1);
              }).empty());
}

}  // namespace
