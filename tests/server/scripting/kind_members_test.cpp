// The members of colshapes, text labels, peds, checkpoints and markers as
// scripts use them through the shipped bootstrap: point tests, the label and
// marking setters with the bytes the clients receive, the ped's controller
// and reported state, and showing and hiding for chosen players.

#include <string>
#include <vector>

#include "server/CaptureStdout.h"
#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/KindTestSupport.h"
#include "server/world/Marker.h"
#include "server/world/Ped.h"
#include "server/world/TextLabel.h"

namespace {

using classestest::ScriptClassesTest;
using classestest::kExpired;
using classestest::kCount;
using classestest::V;
using kindtest::Bits;
using kindtest::BitsOf;
using qor::GameMessageId;


// Sets and reads members of world entities from script and checks three things: the value read
// back, the state kept in the C++ object and the exact bits of the message sent. Entities are made
// in C++ and handed to scripts as globals with Expose; Eval then returns a result or error as
// text. Sends() collects the messages since it was last asked, so tests call it before a step to
// drop older ones and again after it. Expected messages are built field by field, and Msg turns
// such a chain into the Bits that the tables store.
Bits Msg(kindtest::BitBuilder builder) { return builder; }

// The factories give the tests known start values, some of which are read back later: the marker's
// {4, 5, 6} is its direction, so `m.direction.x` is 4. Colours are packed with red in the lowest
// byte, so 0x44332211 has red 0x11 and alpha 0x44.
class KindMembers : public ScriptClassesTest {
 protected:
  static qor::Checkpoint* NewCheckpoint() {
    return qor::CreateEntity<qor::Checkpoint>(1u, V{1, 2, 3}, V{4, 5, 6}, 0x44332211u, std::uint8_t{1}, 2.5f, 0u);
  }
  static qor::Marker* NewMarker() {
    return qor::CreateEntity<qor::Marker>(1u, V{1, 2, 3}, V{}, V{4, 5, 6}, 0x44332211u, 1.5f, std::uint8_t{1}, 0u);
  }
  static qor::TextLabel* NewLabel() {
    return qor::CreateEntity<qor::TextLabel>(V{1, 2, 3}, std::string("label"), 0xFFFFFFFFu, std::uint8_t{0},
                                             std::uint8_t{1}, 20.0f, 0u);
  }
  static qor::Ped* NewPed(bool controllable = true) {
    return qor::CreateEntity<qor::Ped>(0x1234u, V{1, 2, 3}, controllable, false, false, 0.0f, false, 0u);
  }
  // One message to every player, or nothing when `message` has no bits.
  static void ExpectBroadcastOrNothing(const std::vector<nettest::Sent>& sends, const Bits& message,
                                       const std::string& script) {
    // An empty Bits, written {} in the tables, stands for "no message", so a row that expects an
    // error also proves that nothing was sent.
    if (message.bits == 0) {
      EXPECT_TRUE(sends.empty()) << script;
      return;
    }
    // ASSERT_ returns from this helper alone: it keeps sends[0] from being read when nothing was
    // sent, and the calling loop goes on with its next row.
    ASSERT_EQ(sends.size(), 1u) << script;
    EXPECT_EQ(BitsOf(sends[0]), message) << script;
    EXPECT_TRUE(sends[0].broadcast) << script;
  }
  std::string Names(const char* global) {
    // Reads the names the prototype itself holds, in the order they were defined and including
    // non-enumerable ones. Inherited members do not appear. `global` is the name of an exposed
    // global, pasted into the expression.
    return Eval(std::string("Object.getOwnPropertyNames(Object.getPrototypeOf(") + global +
                ")).filter((n) => n !== 'constructor').join(' ')");
  }
};

TEST_F(KindMembers, EachClassHasItsMembersInOrder) {
  Expose("c", NewCheckpoint());
  Expose("m", NewMarker());
  Expose("s", qor::Colshape::ConstructSphere(0, 0, 0, 0, 1));
  Expose("t", NewLabel());
  Expose("e", NewPed());
  // The names are compared as one string, so a member added, renamed or moved in a class must be
  // changed here too.
  EXPECT_EQ(Names("c"),
            "destroy dist distSquared getColor setColor showFor hideFor __id dimension getVariable _setVariable "
            "__type __typeInt getPosition setPosition model radius destination visible");
  EXPECT_EQ(Names("m"),
            "destroy dist distSquared getColor setColor showFor hideFor __id dimension getVariable _setVariable "
            "__type __typeInt getPosition setPosition model scale direction visible");
  EXPECT_EQ(Names("s"), "isPointWithin destroy __id dimension getVariable _setVariable __type __typeInt shapeType");
  EXPECT_EQ(Names("t"),
            "dist distSquared destroy __id dimension getVariable _setVariable __type __typeInt color drawDistance "
            "font los getPosition setPosition text");
  EXPECT_EQ(Names("e"),
            "destroy dist distSquared controller health armour weapon __id dimension __type __typeInt getPosition "
            "setPosition rotation getVariable _setVariable model");
}

// --- colshapes ---

TEST_F(KindMembers, PointTestsOfEveryShape) {
  // Sizes as the rows below show them: the tube reaches 5 up and 5 down from z 10, so from 5 to
  // 15, with radius 3. The cuboid's 2, 4, 6 are full lengths, so its corner is at (1, 2, 3), and
  // the rectangle reaches 1 each way.
  Expose("sphere", qor::Colshape::ConstructSphere(0, 0, 0, 0, 2));
  Expose("tube", qor::Colshape::ConstructTube(0, 0, 0, 10, 5, 3));
  Expose("circle", qor::Colshape::ConstructCircle(0, 5, 5, 1));
  Expose("cuboid", qor::Colshape::ConstructCuboid(0, 0, 0, 0, 2, 4, 6));
  Expose("rectangle", qor::Colshape::ConstructRectangle(0, 0, 0, 2, 2));
  // Round shapes leave their surface out and boxes take it in: (2, 0, 0) is outside the sphere of
  // radius 2, while (1, 2, 3) is inside the cuboid. Circle and rectangle ignore z. A NaN
  // coordinate fails every comparison and so counts as outside.
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"sphere.isPointWithin([2, 0, 0])", "false"},  // on the surface
      {"sphere.isPointWithin([1.999, 0, 0])", "true"},
      {"sphere.isPointWithin('x')", "true"},  // not a vector: the point (0, 0, 0)
      {"sphere.isPointWithin([NaN, 0, 0])", "false"},
      {"tube.isPointWithin([0, 0, 14.9])", "true"},
      {"tube.isPointWithin([2.9, 0, 6])", "true"},
      {"tube.isPointWithin([0, 0, 15])", "false"},
      {"tube.isPointWithin([0, 0, 5])", "false"},
      {"tube.isPointWithin([3, 0, 10])", "false"},
      {"circle.isPointWithin([5, 5, 1000])", "true"},  // z is not looked at
      {"circle.isPointWithin({x: 6, y: 5, z: 0})", "false"},
      {"cuboid.isPointWithin([1, 2, 3])", "true"},  // a corner is inside
      {"cuboid.isPointWithin([1.0001, 0, 0])", "false"},
      {"rectangle.isPointWithin([1, -1, -500])", "true"},
      {"rectangle.isPointWithin([1, -1.001, 0])", "false"},
      {"sphere.isPointWithin()", kCount},
      {"sphere.isPointWithin([0, 0, 0], 1)", kCount},
      {"[sphere, tube, circle, cuboid, rectangle].map((s) => s.shapeType).join()",
       "sphere,tube,circle,cuboid,rectangle"},
      {"sphere.shapeType = 'tube'; sphere.shapeType", "sphere"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.call), c.result) << c.call;
}

// --- text labels ---

TEST_F(KindMembers, LabelSettersStoreAndTellEveryPlayer) {
  qor::TextLabel* label = NewLabel();
  const std::uint16_t id = label->GetId();
  Expose("t", label);
  const std::string multiByte = "\xC3\xA9t\xC3\xA9";  // 3 characters, 5 bytes
  // Handed over as a ready string value, so the test does not depend on how Eval treats non-ASCII
  // source text.
  Expose("multi", js::NewString(isolate, multiByte));
  // Numbers are cut to the field's size: font 300 becomes 300 - 256 = 44, and an alpha of 260
  // becomes 4. A colour array of three entries gives 0 instead of an error, and 4278190335 is
  // 0xFF0000FF, opaque red. The draw distance turns 'x' into 0, while font, los and text refuse a
  // wrong type. The text goes out as a 16-bit byte count, 5 here and not 3, followed by the UTF-8
  // bytes.
  const struct {
    const char* script;
    const char* result;
    Bits message;  // no bits: nothing sent
  } cases[] = {
      {"t.font = 300; t.font", "44", Msg(kindtest::Message(GameMessageId::SetTextLabelFont).Put(id).Put<std::uint8_t>(44))},
      {"t.drawDistance = 'x'; t.drawDistance", "0",
       Msg(kindtest::Message(GameMessageId::SetTextLabelDrawDistance).Put(id).Put(0.0f))},
      {"t.drawDistance = 12.5; t.drawDistance", "12.5",
       Msg(kindtest::Message(GameMessageId::SetTextLabelDrawDistance).Put(id).Put(12.5f))},
      {"t.color = [255, 0, 0]; t.color.join()", "0,0,0,0",
       Msg(kindtest::Message(GameMessageId::SetTextLabelColor).Put(id).Put<std::uint32_t>(0))},
      {"t.color = 4278190335; t.color.join()", "255,0,0,255",
       Msg(kindtest::Message(GameMessageId::SetTextLabelColor).Put(id).Put<std::uint32_t>(4278190335u))},
      {"t.color = [1, 2, 3, 260]; t.color.join()", "1,2,3,4",
       Msg(kindtest::Message(GameMessageId::SetTextLabelColor).Put(id).Put<std::uint32_t>(0x04030201))},
      {"t.los = false; t.los", "false", Msg(kindtest::Message(GameMessageId::SetTextLabelLos).Put(id).Bit(false))},
      {"t.los = true; t.los", "true", Msg(kindtest::Message(GameMessageId::SetTextLabelLos).Put(id).Bit(true))},
      {"t.text = multi; t.text === multi", "true",
       Msg(kindtest::Message(GameMessageId::SetTextLabelText)
               .Put(id)
               .Put<std::uint16_t>(5)
               .Put<std::uint8_t>(0xC3)
               .Put<std::uint8_t>(0xA9)
               .Put<std::uint8_t>('t')
               .Put<std::uint8_t>(0xC3)
               .Put<std::uint8_t>(0xA9))},
      {"t.font = 'a'", "threw Error: expected Number", {}},
      {"t.los = 1", "threw Error: expected Boolean", {}},
      {"t.text = 5", "threw Error: expected String", {}},
  };
  for (const auto& c : cases) {
    // Drops what came before, so that the second Sends() holds this row's message alone.
    Sends();
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
    const auto sends = Sends();
    ExpectBroadcastOrNothing(sends, c.message, c.script);
  }
  // A text too long for the 16-bit length is stored whole and sent cut.
  Sends();
  EXPECT_EQ(Eval("t.text = 'a'.repeat(70000); t.text.length"), "70000");
  const auto longText = Sends();
  ASSERT_EQ(longText.size(), 1u);
  // The sum is 3 bytes before the id, 2 for the id, 2 for the length and the 65535 bytes of text
  // that a 16-bit length can express.
  EXPECT_EQ(longText[0].bytes.size(), 3u + 2 + 2 + 65535);
  // The length follows the first 3 bytes and the id, so it is at offsets 5 and 6, low byte first.
  EXPECT_EQ(longText[0].bytes[5] | longText[0].bytes[6] << 8, 65535);
  // Puts the short text back, because the check of the stored text below expects it and the long
  // one replaced it.
  Run("t.text = multi;");
  // The refused values left the stored ones alone.
  EXPECT_EQ(label->GetFont(), 44);
  EXPECT_TRUE(label->GetLos());
  EXPECT_EQ(label->GetText(), multiByte);
}

// --- peds ---

TEST_F(KindMembers, PedStateIsWhatTheControllingClientReported) {
  qor::Ped* ped = NewPed();
  Expose("e", ped);
  // join() writes undefined as an empty string, hence the trailing comma. The next check tells
  // undefined apart from null, which would look the same here.
  EXPECT_EQ(Eval("[e.health, e.armour, e.weapon, e.controller].join()"), "100,0,2725352035,");
  EXPECT_EQ(Eval("e.controller"), "undefined");
  // Health is reported 100 too high: 200 reads as 100, 150 as 50 and 50 as -50. 0x2064 is 8192 +
  // 100, and its low 13 bits leave 100, so it reads as 0. With the kNoHealth flag the reported
  // number is ignored and 100 is read; with kNoArmour armour reads as 0.
  const struct {
    std::uint8_t flags;
    std::uint16_t health;
    std::uint16_t armour;
    const char* read;
  } cases[] = {
      {0, 0x2064, 0, "0,0"},  // only the low 13 bits count
      {0, 200, 7, "100,7"},
      {0, 50, 65535, "-50,65535"},
      {qor::PedSyncData::kNoHealth, 50, 9, "100,9"},
      {qor::PedSyncData::kNoArmour, 150, 9, "50,0"},
  };
  for (const auto& c : cases) {
    // Written straight into the sync data, in place of a report from the controlling client.
    ped->SyncData().flags = c.flags;
    ped->SyncData().health = c.health;
    ped->SyncData().armour = c.armour;
    EXPECT_EQ(Eval("[e.health, e.armour].join()"), c.read) << int(c.flags) << ' ' << c.health;
  }
  // Read-only: assignments never reach the ped.
  EXPECT_EQ(Eval("e.health = 5; e.armour = 5; e.weapon = 5; [e.health, e.armour, e.weapon].join()"),
            "50,0,2725352035");
}

TEST_F(KindMembers, PedControllerIsSentOnceAndMovesAVehicleItDrives) {
  qor::Player* first = playertest::Join(1);
  qor::Player* second = playertest::Join(2);
  qor::Ped* ped = NewPed();
  Expose("e", ped);
  Expose("p1", first);
  Expose("p2", second);
  Sends();
  EXPECT_EQ(Eval("e.controller = p1; e.controller === p1"), "true");
  const auto handed = MessageIds(Sends());
  EXPECT_FALSE(handed.empty());
  // The number of messages is left open; what is required is at least one, and that all of them
  // have id 121.
  EXPECT_EQ(handed, std::vector<int>(handed.size(), 121));
  EXPECT_EQ(Eval("e.controller = p1; e.controller === p1"), "true");  // the same player again: nothing
  EXPECT_TRUE(Sends().empty());
  EXPECT_EQ(Eval("e.controller = null; e.controller"), "undefined");
  const auto cleared = Sends();
  ASSERT_EQ(cleared.size(), 1u);
  // Clearing sends entity type 10, the ped's id, 0xFFFF in place of a player id and a zero byte.
  // The ped itself reports the same 0xFFFF as its controller id.
  EXPECT_EQ(BitsOf(cleared[0]), Msg(kindtest::Message(GameMessageId::SetEntityController)
                                        .Put<std::uint8_t>(10)
                                        .Put(ped->GetId())
                                        .Put<std::uint16_t>(0xFFFF)
                                        .Put<std::uint8_t>(0)));
  EXPECT_EQ(ped->GetControllerId(), 0xFFFF);
  // A plain object is not taken for "no controller" as null is; it fails like an entity that is
  // gone.
  EXPECT_EQ(Eval("e.controller = {}"), kExpired);

  // A ped driving a vehicle controlled by its controller hands it on; one in
  // seat 1 does not.
  for (std::uint8_t seat : {0, 1}) {
    qor::Vehicle* vehicle = NewVehicle();
    // The previous round ended with p2 in control, so p1 has to be set again for the change to p2
    // below to be a real one.
    Run("e.controller = p1;");
    ped->SetVehicleSeat(vehicle, seat, 0);
    // The vehicle must belong to the ped's current controller, since that is the case in which the
    // driver's seat hands it on.
    vehicle->SetController(first, 1);
    Run("e.controller = p2;");
    EXPECT_EQ(ped->GetController(), second);
    // From seat 0 the vehicle follows the ped to the second player; from seat 1 it stays with the
    // first although the ped itself has moved.
    EXPECT_EQ(vehicle->GetController(), seat == 0 ? second : first) << int(seat);
    // Takes the ped out before the vehicle is released, so it does not go on referring to a
    // vehicle that is gone.
    ped->SetVehicleSeat(nullptr, qor::Ped::kNoSeat, 0);
    qor::EntityRegistry<qor::Vehicle>::Get().Release(vehicle->GetId());
  }

  // Not controllable: created so, or with an id clients do not track.
  qor::Ped* created = NewPed(false);
  qor::Ped* beyond = nullptr;
  // Creates peds until one gets an id at or above the limit. This ends because none of them is
  // released, so their ids stay taken and new ones have to go higher.
  do {
    beyond = NewPed();
  } while (beyond->GetId() < qor::Ped::kControllableIdLimit);
  for (qor::Ped* fixed : {created, beyond}) {
    Expose("f", fixed);
    Sends();
    // The assignment is ignored without an error, so a script notices it just by reading the
    // controller back.
    EXPECT_EQ(Eval("f.controller = p1; f.controller"), "undefined") << fixed->GetId();
    EXPECT_TRUE(Sends().empty()) << fixed->GetId();
  }
}

// --- checkpoints and markers ---

TEST_F(KindMembers, MarkingColourSizeAndVisibility) {
  qor::Checkpoint* checkpoint = NewCheckpoint();
  qor::Marker* marker = NewMarker();
  Expose("c", checkpoint);
  Expose("m", marker);
  const std::uint16_t cid = checkpoint->GetId();
  const std::uint16_t mid = marker->GetId();
  // Colour parts are cut to a byte: 300 gives 44, -1 gives 255 and 1.9 gives 1, packed as
  // 0xFF01FF2C. Getters return fresh objects, so changing `d.x` leaves the marker's direction at
  // 4. The byte before the id is the entity type, 5 for checkpoints and 6 for markers. The hidden
  // checkpoint's message ends after the id, while the shown marker's carries a set bit.
  const struct {
    const char* script;
    const char* result;
    Bits message;
    const char* console;
  } cases[] = {
      {"c.setColor(300, -1, 1.9, 255); c.getColor().join()", "44,255,1,255",
       Msg(kindtest::Message(GameMessageId::SetEntityColor).Put<std::uint8_t>(5).Put(cid).Put<std::uint32_t>(0xFF01FF2C)),
       ""},
      {"m.setColor(1, 2, 3, 4); m.getColor(9, 9).join()", "1,2,3,4",
       Msg(kindtest::Message(GameMessageId::SetEntityColor).Put<std::uint8_t>(6).Put(mid).Put<std::uint32_t>(0x04030201)),
       ""},
      {"c.getColor() !== c.getColor()", "true", {}, ""},
      {"c.setColor(1, 2, 3)", kCount, {}, ""},
      {"m.setColor('1', 2, 3, 4)", "threw Error: expected Number", {}, "Invalid argument: expected Number"},
      {"c.radius = 'x'; c.radius", "0",
       Msg(kindtest::Message(GameMessageId::SetCheckpointRadius).Put(cid).Put(0.0f)), ""},
      {"m.scale = 2; m.scale", "2", Msg(kindtest::Message(GameMessageId::SetMarkerScale).Put(mid).Put(2.0f)), ""},
      {"c.destination = [7, 8, 9]; JSON.stringify(c.destination)", "{\"x\":7,\"y\":8,\"z\":9}",
       Msg(kindtest::Message(GameMessageId::SetEntityDirection).Put<std::uint8_t>(5).Put(cid).Put(V{7, 8, 9})), ""},
      {"const d = m.direction; d.x = 100; m.direction.x", "4", {}, ""},
      {"c.visible = 1", "threw Error: expected Boolean", {}, "Invalid argument: expected Boolean"},
      {"c.visible = false; c.visible", "false",
       Msg(kindtest::Message(GameMessageId::SetEntityVisibility).Put<std::uint8_t>(5).Put(cid)), ""},
      {"m.visible = true; m.visible", "true",
       Msg(kindtest::Message(GameMessageId::SetEntityVisibility).Put<std::uint8_t>(6).Put(mid).Bit(true)), ""},
  };
  for (const auto& c : cases) {
    Sends();
    // Wrong argument types are also written to the console, so rows that succeed must print
    // nothing and the two refused ones their exact line.
    zavo_test::CaptureStdout out;
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
    const auto sends = Sends();
    EXPECT_EQ(out.Text(), c.console) << c.script;
    ExpectBroadcastOrNothing(sends, c.message, c.script);
  }
  // Still the colour of the accepted call: the later setColor with '1' was refused before it
  // changed anything.
  EXPECT_EQ(marker->GetColor().Packed(), 0x04030201u);
}

// Adds three joined players, a vehicle that serves as an entity of the wrong kind, and a
// checkpoint and a marker to show and hide. The final Sends() drops the messages caused by this
// setup, so a test's first Sends() holds what its own calls sent.
class ShowAndHide : public KindMembers {
 protected:
  ShowAndHide() {
    for (std::uint16_t id : {1, 2, 3}) players.push_back(playertest::Join(id));
    Expose("p1", players[0]);
    Expose("p2", players[1]);
    Expose("p3", players[2]);
    checkpoint = NewCheckpoint();
    marker = NewMarker();
    Expose("c", checkpoint);
    Expose("m", marker);
    Expose("v", NewVehicle());
    Sends();
  }
  // The entity's type and id followed by one bit, set to show and clear to hide.
  static Bits Shown(const qor::Entity& entity, bool show) {
    return kindtest::Message(GameMessageId::SetEntityVisibility)
        .Put(static_cast<std::uint8_t>(entity.GetType()))
        .Put(entity.GetId())
        .Bit(show);
  }

  // Indexed from 0 while the ids start at 1: players[2] is the player with id 3, known to scripts
  // as p3.
  std::vector<qor::Player*> players;
  qor::Checkpoint* checkpoint;
  qor::Marker* marker;
};

TEST_F(ShowAndHide, TargetsOfEveryForm) {
  const auto& peer = playertest::FakePlayerPeer::AddressOf;
  // A single player is reached by address and an array by a list of ids in array order, with
  // repeats kept. Numbers and strings are skipped, alone or in an array, and an array left without
  // players sends nothing. An object that is no player throws, and in an array it stops the whole
  // call, so p1 gets nothing from [p1, v]. 19 entries pass, while 20 are ignored without an error.
  const struct {
    const char* call;
    const char* result;
    bool sent;
    std::vector<std::uint16_t> targets;  // empty: to one address
  } cases[] = {
      {"c.showFor()", "undefined", false, {}},
      {"c.showFor(p1, p2)", "undefined", false, {}},
      {"c.showFor(42)", "undefined", false, {}},
      {"c.showFor(null)", "undefined", false, {}},
      {"c.showFor(undefined)", "undefined", false, {}},
      {"c.showFor([])", "undefined", false, {}},
      {"c.showFor([5, 's'])", "undefined", false, {}},
      {"c.showFor(new Array(20).fill(p1))", "undefined", false, {}},  // maxplayers entries
      {"c.showFor(p2)", "undefined", true, {}},
      {"c.showFor([p2])", "undefined", true, {2}},
      {"c.showFor([p3, 5, 's', p1])", "undefined", true, {3, 1}},
      {"c.showFor(new Array(19).fill(p1))", "undefined", true, std::vector<std::uint16_t>(19, 1)},
      {"c.showFor(v)", kExpired, false, {}},
      {"c.showFor([p1, v])", kExpired, false, {}},
      {"c.showFor({})", kExpired, false, {}},
  };
  for (const auto& c : cases) {
    // Keeps any console text of the refused calls out of the test output; it is not compared here.
    zavo_test::CaptureStdout out;
    EXPECT_EQ(Eval(c.call), c.result) << c.call;
    const auto sends = Sends();
    if (!c.sent) {
      EXPECT_TRUE(sends.empty()) << c.call;
      continue;
    }
    ASSERT_EQ(sends.size(), 1u) << c.call;
    EXPECT_EQ(BitsOf(sends[0]), Shown(*checkpoint, true)) << c.call;
    EXPECT_EQ(sends[0].priority, MEDIUM_PRIORITY);
    EXPECT_EQ(sends[0].reliability, RELIABLE);
    EXPECT_EQ(sends[0].channel, 0);
    // Empty targets in a row that sends mean the single-player form. The address is fixed to
    // player 2, so a new row of that form has to use p2.
    if (c.targets.empty()) {
      EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], peer(2))) << c.call;
    } else {
      EXPECT_FALSE(sends[0].broadcast) << c.call;
      EXPECT_EQ(sends[0].targets, c.targets) << c.call;
    }
  }
  EXPECT_TRUE(checkpoint->IsVisible());  // the entity's own flag stays
}

TEST_F(ShowAndHide, EachCallReachesItsOwnPlayers) {
  // Three calls on two entities with different players: a target list or message kept over from
  // one call to the next would show up in the checks below.
  Run("m.showFor([p1]); c.hideFor([p2]); m.hideFor(p3);");
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(BitsOf(sends[0]), Shown(*marker, true));
  EXPECT_EQ(sends[0].targets, (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(BitsOf(sends[1]), Shown(*checkpoint, false));
  EXPECT_EQ(sends[1].targets, (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(BitsOf(sends[2]), Shown(*marker, false));  // a clear bit, also for markers
  EXPECT_TRUE(playertest::IsToAddressOnly(sends[2], playertest::FakePlayerPeer::AddressOf(3)));
}

TEST_F(ShowAndHide, ScriptCodeThatDestroysDuringTheListIsCaught) {
  // An element's getter destroys the marker, then a listed player leaves.
  EXPECT_EQ(Eval("const a = [p1]; Object.defineProperty(a, 0, {get() { m.destroy(); return p1; }}); m.showFor(a)"),
            kExpired);
  EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{49}));  // the marker's destruction alone
  qor::Player* leaving = players[2];
  // The player pointer travels as the function's data, because a V8 callback is a plain function
  // pointer and the lambda cannot capture it.
  Expose("leave", v8::Function::New(context, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
                    playertest::Leave(static_cast<qor::Player*>(info.Data().As<v8::External>()->Value()));
                  }, v8::External::New(isolate, leaving)).ToLocalChecked());
  // p3 has already been taken from index 0 when the getter at index 1 makes that player leave, so
  // the collected entry is out of date by the time the list is complete.
  EXPECT_EQ(Eval("const b = [p3, p1]; Object.defineProperty(b, 1, {get() { leave(); return p1; }}); c.showFor(b)"),
            kExpired);
  // The call fails as a whole: p1, who is still connected, gets nothing either.
  EXPECT_TRUE(Sends().empty());
}

}  // namespace
