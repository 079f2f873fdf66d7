// The client messages of a joined player, as the receive path hands them
// over: chat and commands, remote events and procedures, and the reports and
// requests of the client's game. Packets are made by the protocol test
// client's own encoders.

#include "ClientMessageTestSupport.h"

#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/Ped.h"

namespace clientmsgtest {
namespace {

using namespace zavo_bot;

// Slot 5 has no player. The handler has to close the connection before it raises an event or sends
// a packet, whatever the message is about.
TEST_F(ClientMessageTest, AnyMessageFromASlotWithoutAPlayerClosesIt) {
  const Arg none[] = {Arg::Int32(1)};
  const std::pair<const char*, Bytes> cases[] = {
      {"chat", EncodeChat(u"hi")},
      {"command", EncodeCommand(u"x")},
      {"remote event", EncodeRemoteEvent(1, none)},
      {"procedure", EncodeCallProcedure(1, 1, none)},
      {"procedure result", EncodeProcedureResult(1, 1)},
      {"death", EncodeDeath(1, std::nullopt)},
      {"vehicle destroyed", EncodeVehicleDestroyed(0, 1, std::nullopt)},
      {"checkpoint", EncodeCheckpointEvent(0, true)},
      {"colshape", EncodeColshapeEvent(0, true)},
      {"spawned", EncodeSpawned()},
      {"ready", EncodeReady()},
      {"pair flag", EncodePairFlag(0, true)},
      {"byte report", EncodeByteReport(1)},
      {"entity control", EncodeEntityControl(1, 0, true)},
      {"quit", EncodeQuit()},
  };
  // Slot 1 is taken, so the server is not empty: a handler must look up the sender's own slot, not
  // merely find that somebody is on.
  playertest::Join(1);
  for (const auto& [name, bytes] : cases) {
    // Cleared for each message, so the count of one close below belongs to this message alone.
    Peer().Clear();
    Dispatch(5, bytes);
    ASSERT_EQ(Peer().closes.size(), 1u) << name;
    EXPECT_EQ(Peer().closes[0].address, playertest::FakePlayerPeer::AddressOf(5)) << name;
    EXPECT_TRUE(Peer().closes[0].notify) << name;
    EXPECT_EQ(Peer().closes[0].priority, LOW_PRIORITY) << name;
  }
  // Checked once after the loop: the log and the send path were not cleared in between, so a
  // single event or packet from any of the messages would fail here.
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(Sends().empty());
}

// An empty chat line still raises its event; the handler does not filter on content.
TEST_F(ClientMessageTest, ChatAndCommandsCarryTheExactText) {
  playertest::Join(2);
  const std::u16string text = u"h\u00e9llo \U0001F600 \xD800";  // a lone surrogate stays as sent
  Dispatch(2, EncodeChat(text));
  Dispatch(2, EncodeCommand(u"veh adder"));
  Dispatch(2, EncodeChat(u""));
  Bytes cut = EncodeChat(u"abc");
  // Two bytes are one UTF-16 unit. The announced length of 3 is kept but the text cannot be read
  // in full, so the plug-in gets three zero units rather than "ab" and a gap.
  cut.resize(cut.size() - 2);  // the last unit missing
  Dispatch(2, cut);
  EXPECT_EQ(Events(), (std::vector<std::string>{"chat 2", "command 2", "chat 2", "chat 2"}));
  EXPECT_EQ(Recorder::Get().texts,
            (std::vector<std::u16string>{text, u"veh adder", u"", std::u16string(3, u'\0')}));
  EXPECT_TRUE(Peer().closes.empty());
}

// Covers how arguments arrive in the event, what happens to damaged ones, and the count at which
// the connection is closed.
TEST_F(ClientMessageTest, RemoteEventsReadTheirArgumentsUpToTheLimit) {
  playertest::Join(2);
  qor::Vehicle* vehicle = NewVehicle();
  const std::string v = std::to_string(vehicle->GetId());
  // Entities are looked up while reading: player 2 and the vehicle exist and arrive as entities,
  // while slot 9 is empty and arrives as null. The boolean sent as 2 reads as false.
  Dispatch(2, EncodeRemoteEvent(0xABC, std::vector<Arg>{Arg::Int32(1), Arg::Null(), Arg::String("x"),
                                                        Arg::Entity(0, 2), Arg::Entity(0, 9),
                                                        Arg::Entity(1, vehicle->GetId()), Arg::Boolean(2)}));
  Dispatch(2, EncodeRemoteEvent(0xABC, {}));
  // The count given is 3 with two arguments behind it. The two that are there still reach the
  // plug-in.
  Dispatch(2, EncodeRemoteEvent(0xABC, std::vector<Arg>{Arg::Int32(1), Arg::Int32(2)}, 3));
  Dispatch(2, EncodeRemoteEvent(0xABC, std::vector<Arg>{Arg::Int32(1), Arg::Binary("\x01\x02")}));
  Arg damaged = Arg::Binary("1234");
  // The value claims 10 bytes and has 4. Unlike a count that is too high, this costs the whole
  // list: the event comes with no arguments, and the intact integer before the damaged one is lost
  // too.
  damaged.declaredLength = 10;
  Dispatch(2, EncodeRemoteEvent(0xABC, std::vector<Arg>{Arg::Int32(1), damaged}));
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "event 2 abc [i1 null s:x e0/2 null e1/" + v + " false]",
                          "event 2 abc []",
                          "event 2 abc [i1 i2]",
                          "event 2 abc [i1 bin2]",
                          "event 2 abc []",
                      }));
  EXPECT_TRUE(Peer().closes.empty());

  // The default limit is 200 arguments.
  Events().clear();
  Dispatch(2, EncodeRemoteEvent(1, std::vector<Arg>(200, Arg::Int32(7))));
  ASSERT_EQ(Events().size(), 1u);
  // The first 14 characters are enough to see the player, the hash and the first of the 200 equal
  // cells.
  EXPECT_EQ(Events()[0].substr(0, 14), "event 2 1 [i7 ");
  // One over the limit. The log was not cleared, so a size that stays at 1 means this message
  // raised no event.
  Dispatch(2, EncodeRemoteEvent(1, std::vector<Arg>(201, Arg::Int32(7))));
  EXPECT_EQ(Events().size(), 1u) << "201 arguments raise nothing";
  ASSERT_EQ(Peer().closes.size(), 1u);
  EXPECT_TRUE(Peer().closes[0].notify);
}

// The first half sends calls from the client to the server, the second half the client's answers
// to calls the server made.
TEST_F(ClientMessageTest, ProceduresAndTheAnswersToTheServersCalls) {
  qor::Player* player = playertest::Join(3);
  Dispatch(3, EncodeCallProcedure(0xF00, 41, std::vector<Arg>{Arg::String("a"), Arg::Int32(5)}));
  // The call id is the client's own number and is passed on signed, so -2 arrives as -2.
  Dispatch(3, EncodeCallProcedure(0xF00, -2, {}));
  Dispatch(3, EncodeCallProcedure(0xF00, 1, std::vector<Arg>(201, Arg::Null())));
  EXPECT_EQ(Events(), (std::vector<std::string>{"rpc 3 f00 41 [s:a i5]", "rpc 3 f00 -2 []"}));
  EXPECT_EQ(Peer().closes.size(), 1u) << "more arguments than the limit close the connection";

  Events().clear();
  // The close above was only recorded by the fake peer; the player is still there and can be
  // called. Three calls of the same procedure get separate ids, which is what the answers are
  // matched by.
  const std::int32_t rejected = player->CallProcHash(0x77, nullptr, 0);
  const std::int32_t bare = player->CallProcHash(0x77, nullptr, 0);
  const std::int32_t valued = player->CallProcHash(0x77, nullptr, 0);
  // The second value picks the outcome: 0 rejects, 1 resolves without a value and 2 resolves with
  // the one that follows. The events carry hash 0, not the 0x77 of the call, so a plug-in has to
  // go by the call id.
  Dispatch(3, EncodeProcedureResult(rejected, 0));
  Dispatch(3, EncodeProcedureResult(bare, 1));
  Dispatch(3, EncodeProcedureResult(valued, 2, Arg::String("ok")));
  // The first answer used up the pending call, so neither a repeat nor an unknown id raises an
  // event, and neither closes the connection.
  Dispatch(3, EncodeProcedureResult(valued, 2, Arg::String("again")));  // answered already
  Dispatch(3, EncodeProcedureResult(987654, 1));                        // never issued
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "reject 3 0 " + std::to_string(rejected) + " 3",
                          "resolve 3 0 " + std::to_string(bare) + " []",
                          "resolve 3 0 " + std::to_string(valued) + " [s:ok]",
                      }));
  // All three calls are settled, the rejected one included.
  EXPECT_FALSE(player->HasAnyPendingProc());
}

// Slots 1 and 4 are joined; player 1 sends the reports and player 4 serves as the killer and later
// quits.
TEST_F(ClientMessageTest, DeathsCheckpointsColshapesSpawnsAndReports) {
  playertest::Join(1);
  playertest::Join(4);
  auto* checkpoint = qor::CreateEntity<qor::Checkpoint>(1u, V{}, V{}, 0u, std::uint8_t{1}, 1.0f, 0u);
  auto* colshape = qor::CreateEntity<qor::Colshape>(0u, qor::ColshapeShape::Sphere(0, 0, 0, 5));
  const std::string cp = std::to_string(checkpoint->GetId()), cs = std::to_string(colshape->GetId());
  Dispatch(1, EncodeDeath(9, std::uint16_t{4}));
  // The killer's slot is empty, but the death is still reported, with a null killer just as when
  // none is named.
  Dispatch(1, EncodeDeath(9, std::uint16_t{7}));  // a free slot
  Dispatch(1, EncodeDeath(10, std::nullopt));
  Dispatch(1, EncodeCheckpointEvent(checkpoint->GetId(), true));
  Dispatch(1, EncodeCheckpointEvent(checkpoint->GetId(), false));
  // A report about a missing checkpoint is dropped without an event; the expected list below has
  // nothing for it.
  Dispatch(1, EncodeCheckpointEvent(500, true));  // no such checkpoint
  // The exit is raised although no enter came before it: the client's report is passed on without
  // checking that the two alternate.
  Dispatch(1, EncodeColshapeEvent(colshape->GetId(), false));
  Dispatch(1, EncodeColshapeEvent(colshape->GetId(), true));
  Dispatch(1, EncodeSpawned());
  Dispatch(1, EncodeByteReport(0xFE));
  Dispatch(1, EncodeReady());
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "death 1 9 4", "death 1 9 null", "death 1 10 null", "enter checkpoint 1 " + cp,
                          "exit checkpoint 1 " + cp, "exit colshape 1 " + cs, "enter colshape 1 " + cs,
                          "spawn 1", "byte 1 254", "ready 1"}));
  EXPECT_TRUE(Peer().closes.empty());

  // A second ready closes the connection; the quit notice only marks.
  Dispatch(1, EncodeReady());
  // Still the ten events from above, so the second ready raised none.
  EXPECT_EQ(Events().size(), 10u);
  ASSERT_EQ(Peer().closes.size(), 1u);
  EXPECT_TRUE(Peer().closes[0].notify);
  Dispatch(4, EncodeQuit());
  // The player stays in the registry after the quit notice; only the flag changes.
  EXPECT_TRUE(qor::EntityRegistry<qor::Player>::Get().At(4)->IsQuitRequested());
  // The test made both entities itself, and ClientMessageTest's tear-down only makes players
  // leave, so they are released here.
  qor::EntityRegistry<qor::Checkpoint>::Get().Release(checkpoint->GetId());
  qor::EntityRegistry<qor::Colshape>::Get().Release(colshape->GetId());
}

TEST_F(ClientMessageTest, AVehicleReportCountsOnlyFromItsController) {
  Players players(4);
  qor::Vehicle* vehicle = NewVehicle();
  // All four players stream the vehicle, so whoever is missing from the targets below was left out
  // by the handler, not by streaming.
  for (std::uint16_t id : {0, 1, 2, 3}) vehicle->SetStreamedBy(id, true);
  vehicle->SetController(players[1], 0);
  // Drops what streaming and the new controller may have sent, so that the checks below see the
  // report's traffic only.
  Sends();
  const std::string v = std::to_string(vehicle->GetId());

  // Player 2 streams the vehicle but does not control it, and the report has no effect at all.
  Dispatch(2, EncodeVehicleDestroyed(vehicle->GetId(), 5, std::nullopt));
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(Sends().empty());

  Dispatch(1, EncodeVehicleDestroyed(vehicle->GetId(), 5, std::uint16_t{3}));
  EXPECT_EQ(Events(), std::vector<std::string>{"vehicle death " + v + " 5 3"});
  const std::vector<nettest::Sent> sent = Sends();
  ASSERT_EQ(sent.size(), 1u);
  // The vehicle id is written as two bytes, low byte first. The high byte is expected to be 0, so
  // the comparison holds for ids below 256.
  EXPECT_EQ(sent[0].bytes, (Bytes{0xD2, 57, 0, static_cast<std::uint8_t>(vehicle->GetId()), 0}));
  // Player 1 streams the vehicle too but reported the loss, so it is not told again.
  EXPECT_EQ(SortedTargets(sent[0]), (std::vector<std::uint16_t>{0, 2, 3}));
}

TEST_F(ClientMessageTest, PairFlagsAreSetOnBothPlayersButNeverForOneself) {
  Players players(3);
  // Neither the sender's own id nor the empty slot 9 may leave an entry behind.
  Dispatch(1, EncodePairFlag(1, true));
  Dispatch(1, EncodePairFlag(9, true));
  EXPECT_TRUE(players[1]->GetPairedIds().empty());
  // One message from player 1 sets the flag on both sides, and below one from player 2 takes it
  // off both, so either of the two can end the pair.
  Dispatch(1, EncodePairFlag(2, true));
  EXPECT_EQ(players[1]->GetPairedIds(), std::vector<std::uint16_t>{2});
  EXPECT_EQ(players[2]->GetPairedIds(), std::vector<std::uint16_t>{1});
  Dispatch(2, EncodePairFlag(1, false));
  EXPECT_TRUE(players[1]->GetPairedIds().empty());
  EXPECT_TRUE(players[2]->GetPairedIds().empty());
}

// Distances are squared and measured from the entity at the origin. The current controller stays
// at 20, which makes 400 the number a requester is compared with.
TEST_F(ClientMessageTest, EntityControlFollowsTheTakeOverRule) {
  Players players(3);
  qor::Player* current = players[1];
  qor::Player* requester = players[2];
  qor::Vehicle* vehicle = NewVehicle(V{0, 0, 0});
  current->SetPosition(V{20, 0, 0});  // 400

  struct Case {
    const char* name;
    float requesterX;
    bool take;
    std::uint16_t sender;
    bool canRequest;
    std::uint16_t controllerAfter;
  };
  // Being closer is not enough for a vehicle: 396.01 is less than 400 and still fails, while 100
  // passes. The row without permission stands at distance 1, so nothing but the permission can
  // refuse it.
  const Case cases[] = {
      {"requester at 10 (100): passes", 10, true, 2, true, 2},
      {"requester at 19.9 (396.01): stays", 19.9f, true, 2, true, 1},
      {"not allowed to request", 1, true, 2, false, 1},
      {"give up by a non-controller", 1, false, 2, true, 1},
      {"give up by the controller", 1, false, 1, true, qor::Entity::kNoController},
  };
  for (const Case& c : cases) {
    // Every row starts from the same controller, so a take-over in one row does not carry into the
    // next.
    vehicle->SetController(current, 0);
    requester->SetPosition(V{c.requesterX, 0, 0});
    requester->SetCanRequestEntityControl(c.canRequest);
    Dispatch(c.sender, EncodeEntityControl(1, vehicle->GetId(), c.take));
    EXPECT_EQ(vehicle->GetControllerId(), c.controllerAfter) << c.name;
  }
  // The steps below need the permission whatever the last row left behind.
  requester->SetCanRequestEntityControl(true);

  // A controller the server assigned is not taken over.
  vehicle->SetController(current, 1);
  // At 1 against 400 the distance alone would let the requester in, so only the server's
  // assignment can stop it.
  requester->SetPosition(V{1, 0, 0});
  Dispatch(2, EncodeEntityControl(1, vehicle->GetId(), true));
  EXPECT_EQ(vehicle->GetControllerId(), 1);

  // Nobody controls it: the requester takes it.
  vehicle->SetController(nullptr, 0);
  Dispatch(2, EncodeEntityControl(1, vehicle->GetId(), true));
  EXPECT_EQ(vehicle->GetControllerId(), 2);

  // A ped changes hands whenever the requester is strictly closer.
  qor::Ped* ped = NewPed(V{0, 0, 0});
  ped->SetController(current, 0);
  // The same spot that failed for the vehicle works for the ped: 396.01 against 400, with no
  // margin asked.
  requester->SetPosition(V{19.9f, 0, 0});
  Dispatch(2, EncodeEntityControl(10, ped->GetId(), true));
  EXPECT_EQ(ped->GetControllerId(), 2);
  ped->SetController(current, 0);
  requester->SetPosition(V{20, 0, 0});
  Dispatch(2, EncodeEntityControl(10, ped->GetId(), true));
  EXPECT_EQ(ped->GetControllerId(), 1) << "equal distance";

  // Other kinds and missing entities are ignored.
  Dispatch(2, EncodeEntityControl(2, 0, true));
  Dispatch(2, EncodeEntityControl(1, 999, true));
  // Covers the whole test: a refused or pointless request is ignored and never costs the sender
  // its connection.
  EXPECT_TRUE(Peer().closes.empty());
}

// Needs a server started without enable-p2p. With the option on, a relay from the empty slot 9
// closes that connection, as ConnectionTest expects.
TEST_F(ClientMessageTest, PeerRelayIsIgnoredWhileP2pIsOff) {
  Players players(3);
  Dispatch(1, EncodePeerRelay(std::vector<std::uint16_t>{2}, Bytes{1, 2}));
  Dispatch(9, EncodePeerRelay(std::vector<std::uint16_t>{2}, Bytes{1, 2}));  // not even the sender is checked
  EXPECT_TRUE(Sends().empty());
  EXPECT_TRUE(Peer().closes.empty());
}

}  // namespace
}  // namespace clientmsgtest
