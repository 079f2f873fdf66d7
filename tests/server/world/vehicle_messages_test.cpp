// Vehicles as clients receive them: the create messages for players out of
// and in range, every setter's message and recipients, the colour and
// health rules, the join-snapshot and stream-in records and the two sync
// blocks, read back byte for byte.

#include <cmath>
#include <limits>

#include "VehicleTestSupport.h"
#include "server/ScratchDir.h"
#include "server/world/MapLoader.h"

namespace {

using namespace vehicletest;

// Radians as the wire carries vehicle rotations.
constexpr float kDegreesPerRadian = 57.295776f;

// The tests share a pattern: place the players, create or change a vehicle inside OnlySend or
// SendsOf, then compare the captured message bit for bit with one assembled by hand from the
// GameMessageId and BitBuilder fields. Ids are handed out from 0, so the expected bytes depend on
// how many vehicles a test created before the one it checks. Players have to be placed before the
// vehicle is created, because creation decides who is in range.
class VehicleMessageTest : public VehicleTest {
 protected:
  // Create fields of NewVehicle with colour mode 0 and colours 0, 0.
  static Bits CreateFields(std::uint16_t id, std::uint32_t dimension = 0, const std::string& plate = "") {
    // The order and width of the fields are the wire layout: id, dimension, model, alpha, plate,
    // colour mode, two palette colours. Both the short message and the in-range message start with
    // this block, so changing it here changes what both tests expect.
    return BitBuilder()
        .Put(id)
        .Put(dimension)
        .Put<std::uint32_t>(0xB779A091u)
        .Put<std::uint8_t>(255)
        .Text(plate)
        .Put<std::uint8_t>(0)
        .Put<std::uint8_t>(0)
        .Put<std::uint8_t>(0);
  }
  // A vehicle whose setter messages show id 1, streamed by player 0.
  Vehicle* StreamedVehicle() {
    // This first vehicle uses up id 0 and stands too far from a player at the origin to be
    // streamed. The second one therefore gets id 1, and a zero written in place of the id would
    // show up in the bytes.
    NewVehicle({5000, 5000, 0});
    return NewVehicle({1, 1, 0});
  }
};

// Player 0 fails on distance and player 1 on dimension, although player 1 stands exactly where the
// vehicle appears. Both must end up in the target list of one and the same message.
TEST_F(VehicleMessageTest, CreationWithNobodyInRangeSendsTheShortMessageToEveryone) {
  Players players(2);
  // 600 units is out of range, while the next test accepts (300, 300), about 424 units away. The
  // limit these tests rely on lies between the two.
  players[0]->SetPosition({600, 0, 0});
  players[1]->SetPosition({0, 0, 0});
  players[1]->SetDimension(3);
  Vehicle* vehicle = nullptr;
  const nettest::Sent s = OnlySend([&] { vehicle = NewVehicle({0, 0, 0}, 0.0f, 0, "ZV 1"); });
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::CreateVehicle).Append(CreateFields(0, 0, "ZV 1"))));
  EXPECT_EQ(SortedTargets(s), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(s.priority, HIGH_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  // Streaming is recorded on both sides, in the vehicle and in the player's stream row. Both are
  // checked because they have to agree.
  EXPECT_FALSE(vehicle->IsStreamed(players[0]));
  EXPECT_TRUE(players[0]->GetStreamRow()->vehicles.empty());
}

// Four players cover the cases: in range by horizontal distance, out of range, in another
// dimension, and left at the starting position. Player 3 is never moved and so counts as in range.
TEST_F(VehicleMessageTest, PlayersInRangeGetPositionAndRotationInRadians) {
  Players players(4);
  // Horizontally this is sqrt(300² + 300²), about 424 units. With the height difference of 890 it
  // would be about 986, so a three-dimensional distance would put this player out of range.
  players[0]->SetPosition({300, 300, 900});  // horizontal distance only: in range
  players[1]->SetPosition({600, 0, 0});      // out of range
  players[2]->SetDimension(7);               // other dimension
  Vehicle* vehicle = nullptr;
  const auto sends = SendsOf([&] { vehicle = NewVehicle({0, 0, 10}, 90.0f); });
  ASSERT_EQ(sends.size(), 2u);
  // The order of the two messages is left open. They are told apart by message id 32, which the
  // comparison below requires to be CreateVehicle.
  const nettest::Sent& out = MessageIdOf(sends[0]) == 32 ? sends[0] : sends[1];
  const nettest::Sent& in = MessageIdOf(sends[0]) == 32 ? sends[1] : sends[0];

  // Players out of range still learn that the vehicle exists, but this message carries no position
  // or rotation.
  EXPECT_EQ(BitsOf(out), Bits(Message(GameMessageId::CreateVehicle).Append(CreateFields(0))));
  EXPECT_EQ(SortedTargets(out), (std::vector<std::uint16_t>{1, 2}));
  // The same create fields come first, then the position and three rotation angles. The 90 degrees
  // given at creation go out as 90 / 57.295776, about 1.5708 radians.
  EXPECT_EQ(BitsOf(in), Bits(Message(GameMessageId::CreateVehicleInRange)
                                  .Append(CreateFields(0))
                                  .Put(V{0, 0, 10})
                                  .Put(0.0f)
                                  .Put(0.0f)
                                  .Put(90.0f / kDegreesPerRadian)));
  EXPECT_EQ(SortedTargets(in), (std::vector<std::uint16_t>{0, 3}));
  EXPECT_EQ(in.priority, HIGH_PRIORITY);
  EXPECT_EQ(in.reliability, RELIABLE_ORDERED);

  EXPECT_TRUE(vehicle->IsStreamed(players[0]));
  EXPECT_TRUE(vehicle->IsStreamed(players[3]));
  EXPECT_FALSE(vehicle->IsStreamed(players[1]));
  // A null player is a valid question and is answered with false.
  EXPECT_FALSE(vehicle->IsStreamed(nullptr));
  // The stream row holds vehicle ids, whereas GetStreamedPlayers below returns player pointers,
  // lowest player id first.
  EXPECT_EQ(players[0]->GetStreamRow()->vehicles, (std::vector<std::uint16_t>{0}));
  const std::vector<zavo::IPlayer*> streamers = vehicle->GetStreamedPlayers();
  EXPECT_EQ(streamers, (std::vector<zavo::IPlayer*>{players[0], players[3]}));
}

// Mods, extras and variables passed to the constructor must travel inside the create message. If
// they were applied through the setters afterwards, more than one message would be sent and the
// size check would fail.
TEST_F(VehicleMessageTest, CreationWithEveryLookAnnouncesItInOneMessage) {
  Players players(1);
  Vehicle::InitialLook look;
  // 255 marks a mod slot as empty: it sets no bit in the mask and writes no byte. Slot 3 is
  // therefore the one ordinary mod in the record, while slots 58 and 59 act as switches.
  look.mods.fill(255);
  look.mods[3] = 7;
  look.mods[58] = 1;  // neon on
  look.mods[59] = 0;  // no custom tyres
  look.extras = 0x0005;
  zavo::arg_t value;
  value.SetInt32(4);
  look.variables.emplace(0x42, value);
  const auto sends = SendsOf([&] {
    // The colours are packed low byte first. In mode 2, 0x0201 supplies the bytes 1 and 2 and
    // 0x0403 supplies 3 and 4, in that order on the wire. The two bytes of 1 after the alpha are
    // passed in but do not appear in the expected message.
    qor::CreateEntity<Vehicle>(0x10u, V{1, 2, 3}, V{0, 0, 0}, std::string("P"), std::uint8_t{200}, std::uint8_t{1},
                               std::uint8_t{1}, std::uint8_t{2}, 0x0201u, 0x0403u, 0u, look);
  });
  ASSERT_EQ(sends.size(), 1u);  // player 0 at the origin is in range
  // Here the variables stand between alpha and plate, unlike in the snapshot record, where they
  // follow the colours, so the two layouts cannot be swapped. The mask has bits 3 and 58. Bit 3
  // brings the mod value 7 and bit 58 brings three neon bytes, white because no colour was given.
  // Extras, position and rotation close the message.
  EXPECT_EQ(BitsOf(sends[0]), Bits(Message(GameMessageId::CreateVehicleWithDataInRange)
                                        .Put<std::uint16_t>(0)
                                        .Put<std::uint32_t>(0)
                                        .Put<std::uint32_t>(0x10)
                                        .Put<std::uint8_t>(200)
                                        .Put<std::uint32_t>(1)
                                        .Put<std::uint64_t>(0x42)
                                        .Put<std::uint8_t>(15)
                                        .Put<std::int32_t>(4)
                                        .Text("P")
                                        .Put<std::uint8_t>(2)
                                        .Put<std::uint8_t>(1)
                                        .Put<std::uint8_t>(2)
                                        .Put<std::uint8_t>(3)
                                        .Put<std::uint8_t>(4)
                                        .Put<std::uint64_t>(std::uint64_t{1} << 3 | std::uint64_t{1} << 58)
                                        .Put<std::uint8_t>(7)
                                        .Put<std::uint8_t>(255)
                                        .Put<std::uint8_t>(255)
                                        .Put<std::uint8_t>(255)
                                        .Put<std::uint16_t>(5)
                                        .Put(V{1, 2, 3})
                                        .Put(V{0, 0, 0})));
}

TEST_F(VehicleMessageTest, OrientationFollowsTheHeading) {
  // The orientation of heading h is a rotation about z by -(360 + h) degrees,
  // halved: (0, 0, sin, cos).
  for (float heading : {0.0f, 90.0f, -45.0f}) {
    // The zero, positive and negative headings give half angles of -180, -225 and -157.5 degrees,
    // so the sign of the sine is covered both ways.
    Vehicle* vehicle = NewVehicle({}, heading);
    const double half = (-360.0 - heading) * M_PI / 180.0 / 2.0;
    // A quaternion and its negative describe the same rotation, but the checks go component by
    // component. Heading 0 must come out as w = -1, not as the usual identity with w = 1.
    const zavo::quat_t& q = vehicle->GetQuaternion();
    EXPECT_NEAR(q.x, 0.0, 1e-6) << heading;
    EXPECT_NEAR(q.y, 0.0, 1e-6) << heading;
    EXPECT_NEAR(q.z, std::sin(half), 1e-6) << heading;
    EXPECT_NEAR(q.w, std::cos(half), 1e-6) << heading;
    // The heading is compared exactly and is not wrapped into 0 to 360: -45 must come back as -45.
    EXPECT_EQ(vehicle->GetHeading(), heading);
  }
  // Worked through for 90 degrees: half of -(360 + 90) is -225 degrees, whose sine is 0.7071 and
  // whose cosine is -0.7071.
  const zavo::quat_t ninety = Vehicle::QuaternionFromRotation({0, 0, 90});
  EXPECT_NEAR(ninety.z, 0.70710678, 1e-6);
  EXPECT_NEAR(ninety.w, -0.70710678, 1e-6);
  // A pitch alone: x = sin(rx/2) cos(-180) ...
  const zavo::quat_t pitch = Vehicle::QuaternionFromRotation({90, 0, 0});
  // With rx = 90 and no heading this is sin(45°) times cos(-180°), or 0.7071 times -1. The w below
  // is cos(45°) times the same -1.
  EXPECT_NEAR(pitch.x, -0.70710678, 1e-6);
  EXPECT_NEAR(pitch.w, -0.70710678, 1e-6);
}

// The constructor takes two 32-bit numbers whose meaning depends on the mode. Each getter answers
// for its own mode and otherwise returns a neutral value: 0xFFFFFF for custom colours, 0 for
// palette colours and paints.
TEST_F(VehicleMessageTest, ConstructorColoursByMode) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t c1, c2;
    std::uint32_t custom0, custom1;
    std::uint8_t color0, color1, paint0, paint1;
  };
  // Mode 0 keeps the low byte of each number, so 0x1234 becomes 0x34. Mode 1 keeps the low 24
  // bits, so 0xAA030201 becomes 0x030201. Mode 2 splits the first number into two colours and the
  // second into two paints, low byte first. Mode 9 stands for any unknown mode: the number is
  // stored, but no colour can be read back.
  const Case cases[] = {
      {0, 0x1234, 0x5678, 0xFFFFFF, 0xFFFFFF, 0x34, 0x78, 0, 0},
      {1, 0xAA030201, 0x060504, 0x030201, 0x060504, 0, 0, 0, 0},
      {2, 0x0201, 0x0403, 0xFFFFFF, 0xFFFFFF, 0x01, 0x02, 0x03, 0x04},
      {9, 0x0201, 0x0403, 0xFFFFFF, 0xFFFFFF, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Vehicle* v = qor::CreateEntity<Vehicle>(1u, V{}, V{}, std::string(), std::uint8_t{255}, std::uint8_t{0},
                                            std::uint8_t{0}, c.mode, c.c1, c.c2, 0u);
    EXPECT_EQ(v->GetColorMode(), c.mode);
    EXPECT_EQ(v->GetCustomColor(0), c.custom0) << int(c.mode);
    EXPECT_EQ(v->GetCustomColor(1), c.custom1) << int(c.mode);
    EXPECT_EQ(v->GetColor(0), c.color0) << int(c.mode);
    EXPECT_EQ(v->GetColor(1), c.color1) << int(c.mode);
    EXPECT_EQ(v->GetPaint(0), c.paint0) << int(c.mode);
    EXPECT_EQ(v->GetPaint(1), c.paint1) << int(c.mode);
  }
  // An unknown mode writes neither its mode byte nor colours.
  RakNet::BitStream out;
  // The loop created one vehicle per table row, so index 3 is the vehicle with mode 9.
  qor::EntityRegistry<Vehicle>::Get().LiveAt(3)->WriteSnapshot(out);
  // The sum is 11 for id, dimension, model and alpha (2 + 4 + 4 + 1), 2 for the empty plate, 4 for
  // the variable count, 8 for the mod mask and 2 for the extras. That makes 27 bytes; a mode byte
  // would raise it to 28.
  EXPECT_EQ(out.GetNumberOfBytesUsed(), 11u + 2u + 4u + 8u + 2u);
}

// Each setter switches the colour mode, and the values of the previous mode must no longer be
// readable. The setters run on one vehicle in sequence so that every step starts with leftovers
// from the one before.
TEST_F(VehicleMessageTest, ColourGettersAfterEachSetter) {
  Vehicle* v = NewVehicle();
  v->SetColor(1, 2);
  EXPECT_EQ(v->GetCustomColor(0), 0xFFFFFFu);
  EXPECT_EQ(v->GetColor(0), 1);
  EXPECT_EQ(v->GetColor(1), 2);
  v->SetCustomColor(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(v->GetColorMode(), zavo::IVehicle::kCustomColors);
  // Red sits in the lowest byte, so the values 1, 2, 3 pack to 0x030201. The script getter unpacks
  // the second colour, 0x060504, back into 4, 5, 6.
  EXPECT_EQ(v->GetCustomColor(0), 0x030201u);
  EXPECT_EQ(v->GetCustomColor(1), 0x060504u);
  // Index 2 does not exist. The answer is the same 0xFFFFFF that a vehicle without custom colours
  // gives, so a caller cannot tell the two apart by this value. The script getter returns an empty
  // optional in both cases.
  EXPECT_EQ(v->GetCustomColor(2), 0xFFFFFFu);
  EXPECT_EQ(v->GetColor(0), 0);
  EXPECT_EQ(v->GetPaint(1), 0);
  EXPECT_EQ(v->ScriptGetColorRGB(1), (std::array<std::uint8_t, 3>{4, 5, 6}));
  EXPECT_FALSE(v->ScriptGetColorRGB(2).has_value());
  v->SetPaint({1, 2}, {3, 4});
  EXPECT_EQ(v->GetColorMode(), zavo::IVehicle::kPaint);
  // Each paint pair is stored with its second number as the colour and its first as the paint...
  // for the first pair {1, 2}, colour 0 is 2 and colour 1 is 1, and for {3, 4}, paint 0 is 4 and
  // paint 1 is 3.
  EXPECT_EQ(v->GetColor(0), 2);
  EXPECT_EQ(v->GetColor(1), 1);
  EXPECT_EQ(v->GetPaint(0), 4);
  EXPECT_EQ(v->GetPaint(1), 3);
  EXPECT_EQ(v->GetColor(2), 0);
  EXPECT_EQ(v->GetCustomColor(0), 0xFFFFFFu);
  EXPECT_FALSE(v->ScriptGetColorRGB(0).has_value());
}

// Health is followed through explosion, repair, setters and respawn, with no players present. What
// counts here is the stored state, including how it behaves at values an integer cannot hold.
TEST_F(VehicleMessageTest, HealthAfterExplodeRepairAndSpawn) {
  Vehicle* v = NewVehicle();
  EXPECT_EQ(v->GetEngineHealth(), 1000.0f);
  EXPECT_EQ(v->GetBodyHealth(), 1000.0f);
  EXPECT_FALSE(v->IsDead());
  v->Explode();
  EXPECT_EQ(v->GetEngineHealth(), 0.0f);
  EXPECT_EQ(v->GetBodyHealth(), 0.0f);
  EXPECT_TRUE(v->IsDead());
  v->Repair();
  EXPECT_EQ(v->GetEngineHealth(), 1000.0f);
  EXPECT_FALSE(v->IsDead());

  // Every bit is set so that the check after Spawn shows exactly which ones are cleared.
  v->SyncData().flags = 0xFF;
  v->SetEngineHealth(250.5f);
  v->SetBodyHealth(-10.0f);
  // Health is kept as a whole number, so 250.5 reads back as 250. The -10 below shows that
  // negative values are stored and not raised to 0.
  EXPECT_EQ(v->GetEngineHealth(), 250.0f);
  EXPECT_EQ(v->GetBodyHealth(), -10.0f);
  v->Spawn({1, 2, 3}, 45.0f);
  EXPECT_EQ(v->GetEngineHealth(), 1000.0f);
  EXPECT_EQ(v->GetBodyHealth(), 1000.0f);
  EXPECT_EQ(v->GetPosition(), (V{1, 2, 3}));
  // Spawn takes just a heading, so the rotation becomes (0, 0, heading) whatever it was before.
  EXPECT_EQ(v->GetRotation(), (V{0, 0, 45}));
  // The damage parts of the state block are forgotten, the rest kept.
  EXPECT_EQ(v->SyncData().flags, 0x88);
  // Health values a float cannot hold as an integer are saturated.
  v->SetEngineHealth(std::numeric_limits<float>::quiet_NaN());
  // Converting NaN or an out-of-range float to an integer is undefined behaviour in C++, so these
  // cases need a rule of their own: NaN becomes 0, and -1e20 becomes the smallest 32-bit integer.
  EXPECT_EQ(v->SyncExtras().engineHealth, 0);
  v->SetBodyHealth(-1e20f);
  EXPECT_EQ(v->SyncExtras().bodyHealth, std::numeric_limits<std::int32_t>::min());
}

// One table runs each setter on the same vehicle and checks payload, recipients, priority,
// reliability and whether the cached create record went stale.
TEST_F(VehicleMessageTest, EverySetterSendsItsMessageToItsRecipients) {
  Players players(2);
  // This keeps player 1 from streaming the vehicle, so a message for streamers goes to player 0
  // alone and can be told from a message to everyone.
  players[1]->SetPosition({3000, 0, 0});
  Vehicle* v = StreamedVehicle();
  ASSERT_EQ(v->GetId(), 1);
  enum To { kAll, kStreamers };
  // afterId holds the bits that follow the message id and the vehicle id. staleRecord says whether
  // the setter must invalidate the cached snapshot record.
  struct Case {
    const char* name;
    std::function<void()> set;
    GameMessageId message;
    Bits afterId;
    To to;
    PacketPriority priority;
    PacketReliability reliability;
    bool staleRecord;
  };
  // The rows build on each other and cannot be reordered freely. The state byte grows from 0x02
  // through 0x06, 0x0E and 0x1E to 0x3E, then drops to 0x3C when the siren goes off. Neon off
  // carries no payload at all, while unlocking writes a false bit. Livery and trim colour travel
  // as mods 50 and 57, and extra 14 as 1 << 14 = 0x4000. Spawn sends its heading in degrees,
  // unlike the create messages. Both health messages reach everyone yet leave the record valid.
  const Case cases[] = {
      {"siren", [&] { v->SetSiren(true); }, GameMessageId::SetVehicleStateFlags, BitBuilder().Put<std::uint8_t>(0x02),
       kStreamers, MEDIUM_PRIORITY, RELIABLE, false},
      {"lights", [&] { v->SetLights(true); }, GameMessageId::SetVehicleStateFlags,
       BitBuilder().Put<std::uint8_t>(0x06), kStreamers, MEDIUM_PRIORITY, RELIABLE, false},
      {"high beams", [&] { v->SetHighbeams(true); }, GameMessageId::SetVehicleStateFlags,
       BitBuilder().Put<std::uint8_t>(0x0E), kStreamers, MEDIUM_PRIORITY, RELIABLE, false},
      {"taxi lights", [&] { v->SetTaxiLights(true); }, GameMessageId::SetVehicleStateFlags,
       BitBuilder().Put<std::uint8_t>(0x1E), kStreamers, MEDIUM_PRIORITY, RELIABLE, false},
      {"engine", [&] { v->SetEngine(true); }, GameMessageId::SetVehicleStateFlags,
       BitBuilder().Put<std::uint8_t>(0x3E), kStreamers, MEDIUM_PRIORITY, RELIABLE, false},
      {"siren off", [&] { v->SetSiren(false); }, GameMessageId::SetVehicleStateFlags,
       BitBuilder().Put<std::uint8_t>(0x3C), kStreamers, MEDIUM_PRIORITY, RELIABLE, false},
      {"locked", [&] { v->SetLocked(true); }, GameMessageId::SetVehicleLocked, BitBuilder().Bit(true), kStreamers,
       MEDIUM_PRIORITY, RELIABLE, false},
      {"unlocked", [&] { v->SetLocked(false); }, GameMessageId::SetVehicleLocked, BitBuilder().Bit(false),
       kStreamers, MEDIUM_PRIORITY, RELIABLE, false},
      {"plate", [&] { v->SetNumberPlate("ABC 12"); }, GameMessageId::SetVehicleNumberPlate,
       BitBuilder().Text("ABC 12"), kAll, MEDIUM_PRIORITY, RELIABLE_ORDERED, true},
      {"palette", [&] { v->SetColor(7, 8); }, GameMessageId::SetVehicleColor,
       BitBuilder().Put<std::uint8_t>(0).Put<std::uint8_t>(7).Put<std::uint8_t>(8), kAll, MEDIUM_PRIORITY,
       RELIABLE_ORDERED, true},
      {"custom", [&] { v->SetCustomColor(1, 2, 3, 4, 5, 6); }, GameMessageId::SetVehicleColor,
       BitBuilder().Put<std::uint8_t>(1).Put<std::uint8_t>(1).Put<std::uint8_t>(2).Put<std::uint8_t>(3)
           .Put<std::uint8_t>(4).Put<std::uint8_t>(5).Put<std::uint8_t>(6),
       kAll, MEDIUM_PRIORITY, RELIABLE_ORDERED, true},
      {"paint", [&] { v->SetPaint({1, 2}, {3, 4}); }, GameMessageId::SetVehicleColor,
       BitBuilder().Put<std::uint8_t>(2).Put<std::uint8_t>(2).Put<std::uint8_t>(1).Put<std::uint8_t>(4)
           .Put<std::uint8_t>(3),
       kAll, MEDIUM_PRIORITY, RELIABLE_ORDERED, true},
      {"neon on", [&] { v->SetNeonEnabled(true); }, GameMessageId::SetVehicleNeonEnabled, BitBuilder().Bit(true),
       kAll, MEDIUM_PRIORITY, RELIABLE, true},
      {"neon off", [&] { v->SetNeonEnabled(false); }, GameMessageId::SetVehicleNeonEnabled, BitBuilder(), kAll,
       MEDIUM_PRIORITY, RELIABLE, true},
      {"neon colour", [&] { v->SetNeonColor(9, 8, 7); }, GameMessageId::SetVehicleNeonColor,
       BitBuilder().Put<std::uint8_t>(9).Put<std::uint8_t>(8).Put<std::uint8_t>(7), kAll, MEDIUM_PRIORITY, RELIABLE,
       true},
      {"mod", [&] { v->SetMod(11, 3); }, GameMessageId::SetVehicleMod,
       BitBuilder().Put<std::uint8_t>(11).Put<std::uint8_t>(3), kAll, MEDIUM_PRIORITY, RELIABLE, true},
      {"livery", [&] { v->SetLivery(4); }, GameMessageId::SetVehicleMod,
       BitBuilder().Put<std::uint8_t>(50).Put<std::uint8_t>(4), kAll, MEDIUM_PRIORITY, RELIABLE, true},
      {"trim colour", [&] { v->SetTrimColor(6); }, GameMessageId::SetVehicleMod,
       BitBuilder().Put<std::uint8_t>(57).Put<std::uint8_t>(6), kAll, MEDIUM_PRIORITY, RELIABLE, true},
      {"extra", [&] { v->SetExtra(14, true); }, GameMessageId::SetVehicleExtra,
       BitBuilder().Put<std::uint16_t>(0x4000), kAll, MEDIUM_PRIORITY, RELIABLE, true},
      {"custom tyres", [&] { v->SetCustomTires(true); }, GameMessageId::SetVehicleCustomTires,
       BitBuilder().Bit(true), kAll, MEDIUM_PRIORITY, RELIABLE, true},
      {"spawn", [&] { v->Spawn({1, 2, 3}, 90.0f); }, GameMessageId::SpawnVehicle,
       BitBuilder().Put(V{1, 2, 3}).Put(90.0f), kStreamers, MEDIUM_PRIORITY, RELIABLE, false},
      {"repair", [&] { v->Repair(); }, GameMessageId::RepairVehicle, BitBuilder(), kStreamers, MEDIUM_PRIORITY,
       RELIABLE, false},
      {"explode", [&] { v->Explode(); }, GameMessageId::ExplodeVehicle, BitBuilder(), kStreamers, MEDIUM_PRIORITY,
       RELIABLE, false},
      {"engine health", [&] { v->SetEngineHealth(300.0f); }, GameMessageId::SetVehicleEngineHealth,
       BitBuilder().Put(300.0f), kAll, MEDIUM_PRIORITY, RELIABLE, false},
      {"body health", [&] { v->SetBodyHealth(1200.0f); }, GameMessageId::SetVehicleBodyHealth,
       BitBuilder().Put(1200.0f), kAll, MEDIUM_PRIORITY, RELIABLE, false},
  };
  for (const Case& c : cases) {
    // The record is marked valid before every row; otherwise the invalidation from an earlier row
    // would be taken for this one's.
    v->MarkCreateRecordValid();
    const nettest::Sent s = OnlySend(c.set);
    // The vehicle id directly follows the message id in every row, so the table leaves it out.
    EXPECT_EQ(BitsOf(s), Bits(Message(c.message).Put<std::uint16_t>(1).Append(c.afterId))) << c.name;
    if (c.to == kAll) {
      EXPECT_TRUE(worldtest::IsToAll(s)) << c.name;
    } else {
      EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{0})) << c.name;
    }
    EXPECT_EQ(s.priority, c.priority) << c.name;
    EXPECT_EQ(s.reliability, c.reliability) << c.name;
    // Plate, colours, neon, mods, extras and custom tyres are part of the snapshot record and must
    // invalidate it. A setter that forgot to do so would let joining players receive old data.
    EXPECT_EQ(!v->IsCreateRecordValid(), c.staleRecord) << c.name;
  }
}

// With no players there are no streamers. The message must be dropped, not sent with an empty
// target list, but the vehicle's state still has to change.
TEST_F(VehicleMessageTest, MessagesForStreamersAreDroppedWhenNobodyStreams) {
  Vehicle* v = NewVehicle();
  EXPECT_TRUE(SendsOf([&] {
                v->SetSiren(true);
                v->Explode();
                v->SetLocked(true);
              }).empty());
  EXPECT_TRUE(v->GetSiren());
  EXPECT_TRUE(v->GetLocked());
}

TEST_F(VehicleMessageTest, SetterRulesAndIgnoredIndices) {
  Vehicle* v = NewVehicle();
  v->SetMod(50, 3);
  // The livery is mod slot 50 under another name, so both getters must show the same value.
  EXPECT_EQ(v->GetLivery(), 3);
  EXPECT_EQ(v->GetMod(50), 3);
  EXPECT_TRUE(v->GetModMask() >> 50 & 1);
  // 255 empties the slot: the mask bit goes away, and the getter returns 255 and not 0.
  v->SetMod(50, 255);
  EXPECT_FALSE(v->GetModMask() >> 50 & 1);
  EXPECT_EQ(v->GetLivery(), 255);

  // Out-of-range indices change nothing and send nothing.
  EXPECT_TRUE(SendsOf([&] {
                // Slot 57 and extra 14 are accepted in the setter table above, so 58 and 15 are
                // the first indices past each range. Mask bit 58 belongs to neon and must not be
                // reachable through SetMod.
                v->SetMod(58, 1);
                v->SetExtra(15, true);
              }).empty());
  EXPECT_EQ(v->GetMod(58), 0);
  EXPECT_FALSE(v->GetExtra(15));

  // Neon: switching on twice sends once; the colour resets to white; a colour
  // switches it on without message 83.
  EXPECT_EQ(SendsOf([&] {
              v->SetNeonEnabled(true);
              v->SetNeonEnabled(true);
            }).size(),
            1u);
  // Nobody chose a colour yet, so switching neon on gives opaque white.
  EXPECT_EQ(v->GetNeonColor(), (zavo::rgba_t{255, 255, 255, 255}));
  v->SetNeonEnabled(false);
  EXPECT_FALSE(v->GetModMask() >> Vehicle::kNeonMaskBit & 1);
  // Setting a colour while neon is off also switches it on and sets the mask bit. The alpha is
  // filled in as 255.
  v->SetNeonColor(1, 2, 3);
  EXPECT_TRUE(v->GetNeonEnabled());
  EXPECT_TRUE(v->GetModMask() >> Vehicle::kNeonMaskBit & 1);
  EXPECT_EQ(v->GetNeonColor(), (zavo::rgba_t{1, 2, 3, 255}));
  // Going off and on again loses the colour 1, 2, 3 and returns to white. To keep a colour it must
  // be set again after switching on.
  v->SetNeonEnabled(false);
  v->SetNeonEnabled(true);
  EXPECT_EQ(v->GetNeonColor(), (zavo::rgba_t{255, 255, 255, 255}));

  v->SetExtra(0, true);
  v->SetExtra(3, true);
  // Extras are one bit each: 1 << 0 and 1 << 3 give 0x0009, and clearing extra 0 leaves 0x0008.
  v->SetExtra(0, false);
  EXPECT_EQ(v->GetExtras(), 0x0008);
  EXPECT_TRUE(v->GetExtra(3));

  v->SetCustomTires(true);
  EXPECT_TRUE(v->GetCustomTires());
  v->SetCustomTires(false);
  EXPECT_FALSE(v->GetCustomTires());
}

// Scripts pass colours as lists of doubles, so the number of values selects the form and each
// value needs checking before it is narrowed to a byte.
TEST_F(VehicleMessageTest, ScriptColourSetters) {
  Vehicle* v = NewVehicle();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(std::span<const double>)> set;
    std::vector<double> args;
    // The number of bits decides whether a message is expected, so a row with {} means the call is
    // rejected.
    Bits payload;  // after the id; empty: nothing sent
  };
  auto color = [&](std::span<const double> a) { v->ScriptSetColor(a); };
  auto rgb = [&](std::span<const double> a) { v->ScriptSetColorRGB(a); };
  auto paint = [&](std::span<const double> a) { v->ScriptSetPaint(a); };
  // One or two palette colours, three or six RGB values, and two or four paint values are
  // accepted. Whole numbers are cut to their low byte, so 0x1FF goes out as 0xFF. A negative,
  // fractional, NaN or too large value (2^32) rejects the whole call: {3, nan} does not send the
  // 3. Missing second colours are left out of the message, not written as zeros.
  const Case cases[] = {
      {"one colour", color, {5}, BitBuilder().Put<std::uint8_t>(0).Put<std::uint8_t>(5)},
      {"two colours", color, {5, 6}, BitBuilder().Put<std::uint8_t>(0).Put<std::uint8_t>(5).Put<std::uint8_t>(6)},
      {"colour above a byte", color, {0x1FF}, BitBuilder().Put<std::uint8_t>(0).Put<std::uint8_t>(0xFF)},
      {"negative", color, {-1}, {}},
      {"fraction", color, {1.5}, {}},
      {"not a number", color, {3, nan}, {}},
      {"beyond 32 bits", color, {4294967296.0}, {}},
      {"none", color, {}, {}},
      {"rgb", rgb, {1, 2, 3},
       BitBuilder().Put<std::uint8_t>(1).Put<std::uint8_t>(1).Put<std::uint8_t>(2).Put<std::uint8_t>(3)},
      {"two rgb", rgb, {1, 2, 3, 4, 5, 6},
       BitBuilder().Put<std::uint8_t>(1).Put<std::uint8_t>(1).Put<std::uint8_t>(2).Put<std::uint8_t>(3)
           .Put<std::uint8_t>(4).Put<std::uint8_t>(5).Put<std::uint8_t>(6)},
      {"rgb of two", rgb, {1, 2}, {}},
      {"paint pair", paint, {1, 2}, BitBuilder().Put<std::uint8_t>(2).Put<std::uint8_t>(2).Put<std::uint8_t>(1)},
      {"paint pairs", paint, {1, 2, 3, 4},
       BitBuilder().Put<std::uint8_t>(2).Put<std::uint8_t>(2).Put<std::uint8_t>(1).Put<std::uint8_t>(4)
           .Put<std::uint8_t>(3)},
      {"paint of three", paint, {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    v->MarkCreateRecordValid();
    const auto sends = SendsOf([&] { c.set(c.args); });
    // This holds for rejected calls too: the record is invalidated even when nothing is sent.
    EXPECT_FALSE(v->IsCreateRecordValid()) << c.name;
    if (c.payload.bits == 0) {
      EXPECT_TRUE(sends.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sends.size(), 1u) << c.name;
    EXPECT_EQ(BitsOf(sends[0]), Bits(Message(GameMessageId::SetVehicleColor).Put<std::uint16_t>(0).Append(c.payload)))
        << c.name;
  }
  // A single colour stores the secondary as 0; three RGB values clear the
  // secondary colour.
  v->ScriptSetColor(std::vector<double>{5});
  EXPECT_EQ(v->GetColor(0), 5);
  EXPECT_EQ(v->GetColor(1), 0);
  // Six values first give the secondary colour a value other than zero. The three-value call must
  // then reset it to 0, which is black, and not leave the old 0x090909.
  v->ScriptSetColorRGB(std::vector<double>{9, 9, 9, 9, 9, 9});
  v->ScriptSetColorRGB(std::vector<double>{1, 2, 3});
  EXPECT_EQ(v->GetCustomColor(1), 0u);
}

// Players who join receive existing vehicles through this record. It is built once and reused, so
// its correctness depends on every setter that touches its content marking it invalid.
TEST_F(VehicleMessageTest, SnapshotRecordIsCachedUntilItsContentChanges) {
  Vehicle* v = NewVehicle({}, 0.0f, 4, "AB");
  v->SetCustomColor(1, 2, 3, 4, 5, 6);
  v->SetMod(50, 3);
  // This also switches neon on, which is why bit 58 appears in the expected mask.
  v->SetNeonColor(7, 8, 9);
  v->SetExtra(2, true);
  zavo::arg_t value;
  value.SetInt32(-2);
  v->SetVariable(0x99, value);
  // The colour block has seven bytes because mode 1 carries two RGB triples. Next come the
  // variable count and the key, type and value of the variable. Mask bits 50 and 58 announce one
  // mod byte (3) and three neon bytes (7, 8, 9), in that order. Extra 2 ends the record as 1 << 2
  // = 4.
  const Bits expected = BitBuilder()
                            .Put<std::uint16_t>(0)
                            .Put<std::uint32_t>(4)
                            .Put<std::uint32_t>(0xB779A091u)
                            .Put<std::uint8_t>(255)
                            .Text("AB")
                            .Put<std::uint8_t>(1)
                            .Put<std::uint8_t>(1)
                            .Put<std::uint8_t>(2)
                            .Put<std::uint8_t>(3)
                            .Put<std::uint8_t>(4)
                            .Put<std::uint8_t>(5)
                            .Put<std::uint8_t>(6)
                            .Put<std::uint32_t>(1)
                            .Put<std::uint64_t>(0x99)
                            .Put<std::uint8_t>(15)
                            .Put<std::int32_t>(-2)
                            .Put<std::uint64_t>(std::uint64_t{1} << 50 | std::uint64_t{1} << 58)
                            .Put<std::uint8_t>(3)
                            .Put<std::uint8_t>(7)
                            .Put<std::uint8_t>(8)
                            .Put<std::uint8_t>(9)
                            .Put<std::uint16_t>(4);
  auto snapshot = [&] { return kindtest::Written([&](RakNet::BitStream& out) { v->WriteSnapshot(out); }); };
  EXPECT_EQ(snapshot(), expected);
  // Writing the record is what makes it valid; the setters above had left it stale.
  EXPECT_TRUE(v->IsCreateRecordValid());
  v->SetLocked(true);  // not in the record
  EXPECT_TRUE(v->IsCreateRecordValid());
  EXPECT_EQ(snapshot(), expected);
  // Emptying slot 50 removes both its mask bit and its byte. If the cached bytes were used again,
  // the comparison below would find them equal and fail.
  v->SetMod(50, 255);
  EXPECT_FALSE(v->IsCreateRecordValid());
  EXPECT_NE(snapshot(), expected);
}

// The stream-in record holds position, rotation, controller id and a word of flags, followed by
// whichever sync blocks have content. It is checked first on an untouched vehicle and then with
// both blocks filled.
TEST_F(VehicleMessageTest, StreamInRecordCarriesTheReportedBlocks) {
  Vehicle* v = NewVehicle({1, 2, 3}, 180.0f);
  v->SetVelocity({2, 2, 2});
  // 2 units per second for 1.5 seconds adds 3 to each axis.
  v->PredictPosition(1.5f);  // moved ahead to {4, 5, 6}; the real {1, 2, 3} is kept
  auto sync = [&](bool useSaved) {
    return kindtest::Written([&](RakNet::BitStream& out) { v->WriteSync(out, useSaved); });
  };
  const Bits rotation = BitBuilder().Put(0.0f).Put(0.0f).Put(180.0f / kDegreesPerRadian);
  // Without useSaved the predicted position is written. 0xFFFF stands for no controller, and a
  // flag word of 0 means that nothing follows.
  EXPECT_EQ(sync(false), Bits(BitBuilder()
                                  .Put(V{4, 5, 6})
                                  .Append(rotation)
                                  .Put<std::uint16_t>(0xFFFF)
                                  .Put<std::uint16_t>(0)));
  // With useSaved the record carries the position from before the prediction, with all other
  // fields the same.
  EXPECT_EQ(sync(true), Bits(BitBuilder()
                                 .Put(V{1, 2, 3})
                                 .Append(rotation)
                                 .Put<std::uint16_t>(0xFFFF)
                                 .Put<std::uint16_t>(0)));
  // Puts the saved position back, which is why the last check expects {1, 2, 3} even though it
  // passes false.
  v->RestorePosition();

  Players players(1);
  v->SetController(players[0], 1);
  v->SetLocked(true);
  // Flag 0x08 selects byteA, so the first block is two bytes long: the flags and 0x5A.
  v->SyncData().flags = 0x08;
  v->SyncData().byteA = 0x5A;
  v->Explode();
  v->SyncExtras().flags |= 0x0100;  // a high flag alone selects nothing
  // The controller is now player 0. The flag word has gone from 0 to 0x030C with the controller
  // flag, the lock and the two filled blocks. The second block starts with 0x0105, which is the
  // 0x0100 set above plus 0x05 that was already there, and three zero integers follow it. The high
  // bit adds no bytes of its own.
  EXPECT_EQ(sync(false), Bits(BitBuilder()
                                  .Put(V{1, 2, 3})
                                  .Append(rotation)
                                  .Put<std::uint16_t>(0)
                                  .Put<std::uint16_t>(1 << 2 | 1 << 3 | 1 << 8 | 1 << 9)
                                  .Put<std::uint8_t>(0x08)
                                  .Put<std::uint8_t>(0x5A)
                                  .Put<std::uint16_t>(0x0105)
                                  .Put<std::int32_t>(0)
                                  .Put<std::int32_t>(0)
                                  .Put<std::int32_t>(0)));
}

TEST(VehicleSyncBlocks, WriteOnlyWhatTheFlagsSelect) {
  qor::VehicleSyncData data;
  data.flags = 0x40 | 0x01;
  data.value16 = 0x1234;
  // Index 2 is the one entry that differs from 100, and it decides which of the extra bytes is
  // written.
  data.values = {100, 100, 5, 100, 100, 100, 100, 100};
  data.extras = {1, 2, 3, 4, 5, 6, 7, 8};
  // All eight values go out, but just one of the eight extras: extras[2], which is 3, because
  // values[2] is 5 and not 100. A reader must look at the values to know how many extra bytes
  // follow.
  EXPECT_EQ(kindtest::Written([&](RakNet::BitStream& out) { qor::WriteVehicleSyncData(data, out); }),
            Bits(BitBuilder()
                     .Put<std::uint8_t>(0x41)
                     .Put<std::uint16_t>(0x1234)
                     .Put<std::uint8_t>(100)
                     .Put<std::uint8_t>(100)
                     .Put<std::uint8_t>(5)
                     .Put<std::uint8_t>(100)
                     .Put<std::uint8_t>(100)
                     .Put<std::uint8_t>(100)
                     .Put<std::uint8_t>(100)
                     .Put<std::uint8_t>(100)
                     .Put<std::uint8_t>(3)));

  qor::VehicleSyncExtras extras;
  extras.flags = 0x08 | 0x10 | 0x80;
  // Presence bits 0, 2 and 11; a count of 12 keeps at most ten values.
  extras.listMask = std::uint64_t{12} << 50 | 1 << 0 | 1 << 2 | 1 << 11;
  // Ten values exist, so entry 11 would lie past the end. The cap on the count is what keeps
  // presence bit 11 from being followed.
  extras.listValues = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  extras.pairFirst = 7;
  extras.pairSecond = 8;
  extras.value64 = 9;
  EXPECT_EQ(extras.ListCount(), 10u);
  // The mask is written unchanged, with its count of 12 and bit 11 still in it. Bits 0 and 2 then
  // select the values 10 and 12. The pair and the 64-bit value follow because 0x10 and 0x80 are
  // set.
  EXPECT_EQ(kindtest::Written([&](RakNet::BitStream& out) { qor::WriteVehicleSyncExtras(extras, out); }),
            Bits(BitBuilder()
                     .Put<std::uint16_t>(0x98)
                     .Put(extras.listMask)
                     .Put<std::uint32_t>(10)
                     .Put<std::uint32_t>(12)
                     .Put<std::uint16_t>(7)
                     .Put<std::uint32_t>(8)
                     .Put<std::uint64_t>(9)));
}

// Reported bits replace the whole state; they are not added to it. Siren and horn raise an event
// when they change, the lights do not.
TEST_F(VehicleMessageTest, ReportedStateBitsRaiseSirenThenHorn) {
  Vehicle* v = NewVehicle();
  // Siren and horn both change in this one report, and the siren event must come first.
  v->ApplyReportedStateBits(Vehicle::kSiren | Vehicle::kHorn | Vehicle::kLights);
  // Just the horn bit is gone, so one event follows. The siren bit is unchanged and must not be
  // announced again.
  v->ApplyReportedStateBits(Vehicle::kSiren | Vehicle::kLights);
  v->ApplyReportedStateBits(Vehicle::kSiren);
  EXPECT_EQ(Log(), (std::vector<std::string>{"siren 0 on", "horn 0 on", "horn 0 off"}));
  EXPECT_TRUE(v->GetSiren());
  // The last report lacked the lights bit, so the lights are off, and the log above shows that no
  // event was raised for it.
  EXPECT_FALSE(v->GetLights());
}

TEST_F(VehicleMessageTest, MapFileVehiclesStandAtTheirHeading) {
  zavo_test::ScratchDir dir;
  std::filesystem::create_directory(dir.Path() / "maps");
  // The model hash is given as a signed number: -1216765807 + 2^32 is 3078201489, or 0xB779A091.
  dir.Write("maps/one.json", R"({"Map": {"Objects": {"MapObject": [{"Type": "Vehicle", "Hash": "-1216765807",
      "Position": {"X": "1.5", "Y": "2", "Z": "3"}, "Rotation": {"X": "10", "Y": "20", "Z": "45"}}]}}})");
  std::ostringstream out;
  const auto sends = SendsOf([&] { qor::LoadMaps(dir.Path() / "maps", qor::BuiltInMapCreators(), out); });
  // Stops here with the loader's output if the vehicle was not created; LiveAt(0) would otherwise
  // have nothing to return.
  ASSERT_EQ(qor::EntityRegistry<Vehicle>::Get().Count(), 1) << out.str();
  Vehicle* v = qor::EntityRegistry<Vehicle>::Get().LiveAt(0);
  EXPECT_EQ(v->GetModel(), 0xB779A091u);
  EXPECT_EQ(v->GetPosition(), (V{1.5f, 2, 3}));
  // The X and Y rotation of 10 and 20 from the map are dropped, since map vehicles keep just the
  // heading.
  EXPECT_EQ(v->GetRotation(), (V{0, 0, 45}));
  EXPECT_EQ(v->GetDimension(), 0u);
  EXPECT_EQ(v->GetAlpha(), 255);
  EXPECT_FALSE(v->GetLocked());
  EXPECT_FALSE(v->GetEngine());
  EXPECT_EQ(v->GetNumberPlate(), "");
  ASSERT_EQ(sends.size(), 0u);  // no players: nobody to tell
}

}  // namespace
