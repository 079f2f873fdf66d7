// The members of vehicles as scripts use them through the shipped bootstrap:
// the colour setters and their argument forms, modifications, extras and
// neon, occupants and controller, trailers and streaming, the switches and
// reported values, and repair, explode and spawn.

#include <string>
#include <vector>

#include "raknet/BitStream.h"
#include "server/CaptureStdout.h"
#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/world/KindTestSupport.h"

namespace {

using classestest::ScriptClassesTest;
using classestest::kExpired;
using classestest::kCount;
using classestest::V;
using kindtest::Bits;
using kindtest::BitsOf;
using qor::GameMessageId;


// Runs short scripts against a vehicle that JavaScript knows as `v` and checks the value or error
// the script gets, the state of the C++ vehicle and the messages sent to clients. `Sends()` hands
// over what was sent since its previous call, so a call whose result is dropped clears away the
// messages of a setup step. The rows of a table share one vehicle and run in order: a row starts
// from the state the rows before it left, so moving or inserting one can change what later rows
// must expect.
class VehicleMembers : public ScriptClassesTest {
 protected:
  // The closing `Sends()` drops whatever creating the vehicle sent, so the first call in a test
  // returns only that test's messages.
  VehicleMembers() {
    vehicle = NewVehicle();
    Expose("v", vehicle);
    Sends();
  }
  // Writing a snapshot is what makes the create record valid; the stream itself is thrown away. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void MakeCreateRecordValid() {
    RakNet::BitStream out;
    vehicle->WriteSnapshot(out);
    ASSERT_TRUE(vehicle->IsCreateRecordValid());
  }

  // The same object scripts reach as `v`, so a test can change it on one side and read it on the
  // other.
  qor::Vehicle* vehicle;
};

// `getOwnPropertyNames` returns string names in the order they were defined, and only those on the
// prototype itself. Adding, renaming or moving a member therefore fails this test.
TEST_F(VehicleMembers, MembersInOrder) {
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(Object.getPrototypeOf(v)).filter((n) => n !== 'constructor').join(' ')"),
            "repair destroy dist distSquared trailer traileredBy controller isStreamed streamedPlayers setColor "
            "setColorRGB setPaint getColor getColorRGB getPaint getOccupant setOccupant getOccupants dashboardColor "
            "pearlescentColor livery numberPlateType trimColor windowTint wheelColor wheelType setMod getMod getExtra "
            "setExtra setNeonColor getNeonColor explode spawn __id dimension getVariable _setVariable __type "
            "__typeInt getPosition getPositionSlow setPosition rotation quaternion heading velocity model siren horn "
            "engine highbeams lights taxiLights engineHealth bodyHealth steerAngle gasPedal rocketBoost brake "
            "movableState locked numberPlate neonEnabled dead alpha");
}

// A refused call must leave the colours as they were, so its row repeats the reading of the row
// before it.
TEST_F(VehicleMembers, ColourSetterForms) {
  const std::uint16_t id = vehicle->GetId();
  // Builds the expected message: vehicle id, colour mode, then just the bytes the call supplies.
  // `setColor(5)` sends one colour byte, not two. The mode is 0 for `setColor`, 1 for
  // `setColorRGB` and 2 for `setPaint`.
  auto colours = [id](std::uint8_t mode, std::initializer_list<std::uint8_t> bytes) {
    kindtest::BitBuilder b = kindtest::Message(GameMessageId::SetVehicleColor).Put(id).Put(mode);
    for (std::uint8_t byte : bytes) b.Put(byte);
    return Bits(b);
  };
  // Whole numbers are cut to 8 bits, so 256 and 257 become 0 and 1, while 1.5, -1, NaN and strings
  // are refused. `setPaint` swaps each pair: `setPaint(1, 2, 3, 4)` sends 2, 1, 4, 3 and reads
  // back as colours 2,1 and paints 4,3. With only two arguments the paints go back to 0,0.
  const struct {
    const char* call;
    Bits message;  // no bits: nothing sent
    const char* read;
  } cases[] = {
      {"v.setColor(5)", colours(0, {5}), "0 5,0 0,0 null null"},
      {"v.setColor(256, 257)", colours(0, {0, 1}), "0 0,1 0,0 null null"},
      {"v.setColor(1.5, 2)", {}, "0 0,1 0,0 null null"},
      {"v.setColor(-1, 2)", {}, "0 0,1 0,0 null null"},
      {"v.setColor('1', 2)", {}, "0 0,1 0,0 null null"},
      {"v.setColor(1, 2, 3)", {}, "0 0,1 0,0 null null"},
      {"v.setColor()", {}, "0 0,1 0,0 null null"},
      {"v.setColorRGB(255, 0, 0)", colours(1, {255, 0, 0}), "1 0,0 0,0 255,0,0 0,0,0"},
      {"v.setColorRGB(1, 2, 3, 4, 5, 6)", colours(1, {1, 2, 3, 4, 5, 6}), "1 0,0 0,0 1,2,3 4,5,6"},
      {"v.setColorRGB(1, 2, 3, 4)", {}, "1 0,0 0,0 1,2,3 4,5,6"},
      {"v.setColorRGB(1, 2, 3, 4, 5, 6, 7)", {}, "1 0,0 0,0 1,2,3 4,5,6"},
      {"v.setPaint(1, 2, 3, 4)", colours(2, {2, 1, 4, 3}), "2 2,1 4,3 null null"},
      {"v.setPaint(7, 8)", colours(2, {8, 7}), "2 8,7 0,0 null null"},
      {"v.setPaint(7, 8, 9)", {}, "2 8,7 0,0 null null"},
      {"v.setPaint(7, NaN)", {}, "2 8,7 0,0 null null"},
  };
  // Matches the `read` column after its first number, which is the colour mode taken from C++.
  // `getColorRGB` gives null unless the mode is 1.
  const char* read =
      "[v.getColor(0) + ',' + v.getColor(1), v.getPaint(0) + ',' + v.getPaint(1), String(v.getColorRGB(0)), "
      "String(v.getColorRGB(1))].join(' ')";
  for (const auto& c : cases) {
    // The record is made valid again for each row; otherwise the staleness check would pass on the
    // effect of an earlier call.
    MakeCreateRecordValid();
    EXPECT_EQ(Eval(c.call), "undefined") << c.call;
    // Stale in every case, even when nothing was set.
    EXPECT_FALSE(vehicle->IsCreateRecordValid()) << c.call;
    const auto sends = Sends();
    if (c.message.bits == 0) {
      EXPECT_TRUE(sends.empty()) << c.call;
    } else {
      ASSERT_EQ(sends.size(), 1u) << c.call;
      EXPECT_EQ(BitsOf(sends[0]), c.message) << c.call;
      EXPECT_TRUE(sends[0].broadcast) << c.call;
    }
    EXPECT_EQ(std::to_string(vehicle->GetColorMode()) + " " + Eval(read), c.read) << c.call;
  }
  EXPECT_EQ(Eval("v.getColorRGB()"), "undefined");
  // Capturing starts before the call because the bad argument is reported twice: as a thrown error
  // and as text on standard output.
  zavo_test::CaptureStdout out;
  EXPECT_EQ(Eval("v.getColorRGB('x')"), "threw Error: expected Number");
  EXPECT_EQ(out.Text(), "Invalid argument: expected Number");
}

// The number columns hold message ids: 86 for a modification, 87 for an extra, 83 for switching
// neon and 84 for its colour. An empty list means the script must send nothing, as for the
// out-of-range modification 60 and extra 15, or for switching neon on a second time. The named
// properties are modifications too: `livery` is 50, and `wheelColor` to `trimColor`, in the order
// assigned here, are 51 to 57.
TEST_F(VehicleMembers, ModificationsExtrasAndNeon) {
  const std::uint16_t id = vehicle->GetId();
  const struct {
    const char* script;
    const char* result;
    std::vector<int> messages;
  } cases[] = {
      {"v.setMod(60, 1); v.getMod(60)", "0", {}},
      {"v.setMod(10, 4); v.getMod(10)", "4", {86}},
      {"v.setMod(10, 255); v.getMod(10)", "255", {86}},
      {"v.livery = 3; [v.livery, v.getMod(50)].join()", "3,3", {86}},
      {"v.wheelColor = 1; v.wheelType = 2; v.numberPlateType = 3; v.pearlescentColor = 4; v.windowTint = 5; "
       "v.dashboardColor = 6; v.trimColor = 7; [51, 52, 53, 54, 55, 56, 57].map((t) => v.getMod(t)).join()",
       "1,2,3,4,5,6,7",
       {86, 86, 86, 86, 86, 86, 86}},
      {"v.trimColor = 'x'", "threw Error: expected Number", {}},
      {"v.getExtra(15)", "false", {}},
      {"v.setExtra(15, true); v.getExtra(15)", "false", {}},
      {"v.setExtra(2, true); v.getExtra(2)", "true", {87}},
      {"v.setExtra(1, 1)", "threw Error: expected Boolean", {}},
      {"v.setExtra(1)", kCount, {}},
      {"v.neonEnabled = true; v.neonEnabled = true; [v.neonEnabled, v.getNeonColor(1, 2)].join()", "true,255,255,255",
       {83}},
      {"v.setNeonColor(1, 2, 3); v.neonEnabled = false; v.getNeonColor().join()", "1,2,3", {84, 83}},
      {"v.getNeonColor() !== v.getNeonColor()", "true", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
    EXPECT_EQ(MessageIds(Sends()), c.messages) << c.script;
  }
  EXPECT_EQ(vehicle->GetModMask() >> 10 & 1, 0u);  // 255 removed modification 10
  // The value travels as one byte, so 300 is sent as 300 - 256 = 44.
  Run("v.livery = 300;");
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(BitsOf(sends[0]), Bits(kindtest::Message(GameMessageId::SetVehicleMod)
                                       .Put(id)
                                       .Put<std::uint8_t>(50)
                                       .Put<std::uint8_t>(44)));
}

TEST_F(VehicleMembers, SwitchesReportedValuesAndActions) {
  vehicle->SetSteerAngle(0.5f);
  vehicle->SetMovableState(0.25f);
  vehicle->SetBrake(1);
  // Horn and rocket boost are set from C++ as reported state. A script can read the horn but not
  // change it, which is why `v.horn = false` still reads true.
  vehicle->ApplyReportedStateBits(qor::Vehicle::kHorn | qor::Vehicle::kRocketBoost);
  Sends();
  const struct {
    const char* script;
    const char* result;
  } cases[] = {
      {"[v.horn, v.rocketBoost, v.brake, v.steerAngle, v.movableState, v.gasPedal].join()",
       "true,true,true,0.5,0.25,0"},
      {"v.horn = false; v.horn", "true"},
      {"v.siren = 1", "threw Error: expected Boolean"},
      {"v.siren = true; v.engine = true; v.lights = true; v.highbeams = true; v.taxiLights = true; "
       "[v.siren, v.engine, v.lights, v.highbeams, v.taxiLights].join()",
       "true,true,true,true,true"},
      {"v.locked = true; v.locked", "true"},
      {"v.numberPlate = 'AB 12'; v.numberPlate", "AB 12"},
      {"v.numberPlate = 5", "threw Error: expected String"},
      {"[v.engineHealth, v.bodyHealth, v.dead].join()", "1000,1000,false"},
      {"v.explode(); [v.engineHealth, v.bodyHealth, v.dead].join()", "0,0,true"},
      {"v.repair(); [v.engineHealth, v.bodyHealth, v.dead].join()", "1000,1000,false"},
      {"v.spawn([1, 2, 3], 'x'); [v.heading, JSON.stringify(v.getPositionSlow())].join()",
       "0,{\"x\":1,\"y\":2,\"z\":3}"},
      {"v.spawn([4, 5, 6], 90); v.heading", "90"},
      {"v.spawn([1, 2, 3])", kCount},
      {"v.repair(1)", kCount},
      {"JSON.stringify(v.quaternion)", "{\"x\":0,\"y\":0,\"z\":0,\"w\":1}"},
  };
  // Read by the last row, so the value must still be there after the explode, repair and spawn
  // rows.
  vehicle->SetQuaternion(zavo::quat_t{0, 0, 0, 1});
  for (const auto& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  // A plate too long for the 16-bit length is stored whole and sent cut.
  Sends();
  EXPECT_EQ(Eval("v.numberPlate = 'p'.repeat(70000); v.numberPlate.length"), "70000");
  const auto longPlate = Sends();
  ASSERT_EQ(longPlate.size(), 1u);
  // Seven bytes come before the text. The last two of them, at 5 and 6, hold the length with the
  // low byte first, and 65535 is the most they can express.
  EXPECT_EQ(longPlate[0].bytes.size(), 3u + 2 + 2 + 65535);
  EXPECT_EQ(longPlate[0].bytes[5] | longPlate[0].bytes[6] << 8, 65535);
}

TEST_F(VehicleMembers, OccupantsAndController) {
  qor::Player* driver = playertest::Join(1);
  qor::Player* other = playertest::Join(2);
  Expose("p1", driver);
  Expose("p2", other);
  EXPECT_EQ(Eval("[v.getOccupant(0), v.getOccupant(16), v.getOccupant(255), v.getOccupants().length].join()"),
            ",,,0");
  Sends();
  // The player is asked in; the seat is his once his client confirms.
  EXPECT_EQ(Eval("v.setOccupant(0, p1)"), "undefined");
  EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{39}));
  EXPECT_EQ(Eval("v.setOccupant(1, {})"), kExpired);
  // The argument's type is checked without converting it. Had `valueOf` run, it would have
  // destroyed the vehicle that the rest of the test uses.
  EXPECT_EQ(Eval("v.setOccupant({valueOf() { v.destroy(); return 1; }}, p2)"), "threw Error: expected Number");
  // A seat is recorded on both sides, in the player and in the vehicle, so the test sets both here
  // and clears both later.
  driver->SetVehicleSeat(vehicle, 0, qor::Player::kSeated);
  vehicle->SetOccupantAt(driver, 0);
  // The seat number is cut to 8 bits: 256 becomes seat 0, where the driver sits.
  EXPECT_EQ(Eval("v.getOccupant(256) === p1 && v.getOccupants().length === 1 && v.getOccupants()[0] === p1"), "true");
  vehicle->SetController(driver, 1);
  Sends();
  // A controller inside is not replaced from a script, not even by nobody.
  EXPECT_EQ(Eval("v.controller = null; v.controller = p2; v.controller === p1"), "true");
  EXPECT_TRUE(Sends().empty());
  vehicle->SetOccupantAt(nullptr, 0);
  driver->SetVehicleSeat(nullptr, qor::Vehicle::kNoSeat, qor::Player::kOnFoot);
  // The driver is controller again but no longer inside, and now a script may clear or replace
  // him. No controller is stored as id 0xFFFF and reads as undefined.
  vehicle->SetController(driver, 1);
  Sends();
  EXPECT_EQ(Eval("v.controller = null; v.controller"), "undefined");
  EXPECT_EQ(vehicle->GetControllerId(), 0xFFFF);
  EXPECT_EQ(Eval("v.controller = p2; v.controller === p2"), "true");
  EXPECT_EQ(Eval("v.controller = v"), kExpired);
}

TEST_F(VehicleMembers, TrailersStreamingAndDimension) {
  qor::Vehicle* trailer = NewVehicle(V{1, 0, 0});
  Expose("t", trailer);
  EXPECT_EQ(Eval("[v.trailer, t.traileredBy].join()"), ",");
  // One call links both vehicles, so `v.trailer` and `t.traileredBy` both answer. Assigning null
  // to `v.trailer` from a script does not undo the link.
  ASSERT_TRUE(trailer->SetTraileredBy(vehicle));
  EXPECT_EQ(Eval("v.trailer === t && t.traileredBy === v && t.trailer === undefined"), "true");
  EXPECT_EQ(Eval("v.trailer = null; v.trailer === t"), "true");

  qor::Player* first = playertest::Join(3);
  qor::Player* second = playertest::Join(5);
  Expose("p3", first);
  Expose("p5", second);
  // Player 5 is added before player 3, yet the script must list them as 3,5: the order follows the
  // ids, not the time of adding.
  vehicle->SetStreamedBy(5, true);
  vehicle->SetStreamedBy(3, true);
  EXPECT_EQ(Eval("[v.isStreamed(p3), v.isStreamed(null), t.isStreamed(p3), v.streamedPlayers.map((p) => p.__id)].join()"),
            "true,false,false,3,5");

  // Writing the controller reaches the trailer too.
  Run("v.controller = p5;");
  EXPECT_EQ(trailer->GetController(), second);

  first->SetVehicleSeat(vehicle, 0, qor::Player::kSeated);
  vehicle->SetOccupantAt(first, 0);
  Sends();
  EXPECT_EQ(Eval("v.dimension = 4; p3.dimension"), "4");
  // The occupant's dimension changes along with the vehicle's, and a single message covers the
  // whole change.
  EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{52}));
  vehicle->SetOccupantAt(nullptr, 0);
  first->SetVehicleSeat(nullptr, qor::Vehicle::kNoSeat, qor::Player::kOnFoot);
}

}  // namespace
