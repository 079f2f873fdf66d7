// The vehicle and ped natives as managed code calls them: creation, state read
// back through the getters, the colour pair whose other half is kept, the
// mod table with its special types, who sits in a seat and who controls; a
// missing vehicle or ped gives the zero result (0xFFFF, -1) and nothing is
// sent.

#include <functional>
#include <string>
#include <vector>

#include "NativeTestSupport.h"
#include "server/EntityPools.h"
#include "server/world/Ped.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace {

using namespace bridgetest;
using qor::GameMessageId;

constexpr std::uint16_t kMissing = 999;

// The fixture works through two views of one vehicle: the natives, which take ids, and the vehicle
// object from the registry, which shows what a native really stored. Tests that look at messages
// must first empty the list of sends, or they would also see those of the creation.
class VehicleNativesTest : public NativeTest {
 protected:
  // The first Sends() throws away what earlier calls left behind, so the result holds only what
  // `call` sent.
  static std::vector<nettest::Sent> SendsOf(const std::function<void()>& call) {
    Sends();
    call();
    return Sends();
  }
  static qor::Vehicle* VehicleAt(std::uint16_t id) { return qor::EntityRegistry<qor::Vehicle>::Get().At(id); }
  // A vehicle with palette colours (3, 4).
  static std::uint16_t NewVehicle() {
    // Besides the colours, this gives an unlocked vehicle with its engine off, in dimension 0 at
    // (1, 2, 3) with heading 0. The second Sends() drops the messages of the creation.
    const std::uint16_t id = n::CreateVehicle(0x1234, "PLATE", 255, 0, 3, 4, 0, 0, 0, 1, 2, 3, 0);
    Sends();
    return id;
  }
};

TEST_F(VehicleNativesTest, CreationTurnsTheVehicleAndThenSendsItsColours) {
  // After the colours 5 and 6 come two flags, read back below as lock and engine, then dimension
  // 2, the position (1, 2, 3) and the heading 90, which becomes the z rotation.
  const std::uint16_t id = n::CreateVehicle(0x1234, "AB 12", 200, 77, 5, 6, 1, 1, 2, 1, 2, 3, 90);
  qor::Vehicle* v = VehicleAt(id);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetRotation(), (V{0, 0, 90}));
  EXPECT_EQ(v->GetPosition(), (V{1, 2, 3}));
  EXPECT_EQ(v->GetDimension(), 2u);
  EXPECT_STREQ(n::GetVehicleNumberPlate(id), "AB 12");
  EXPECT_TRUE(n::GetVehicleLocked(id));
  EXPECT_TRUE(n::GetVehicleEngineStatus(id));
  // The second argument is a flag for the primary half, not an index: 1 reads the first colour, 5,
  // and 0 reads the second, 6.
  EXPECT_EQ(n::GetVehicleColor(id, 1), 5);
  EXPECT_EQ(n::GetVehicleColor(id, 0), 6);
  const auto sends = Sends();
  ASSERT_FALSE(sends.empty());
  ASSERT_GE(sends.back().bytes.size(), 3u);
  // Bytes 1 and 2 hold the message id, low byte first, so 70 arrives as 70, 0. The size check
  // above keeps the indexing in range.
  EXPECT_EQ(sends.back().bytes[1] | sends.back().bytes[2] << 8, static_cast<int>(GameMessageId::SetVehicleColor));
  // The line above compares with the enumerator alone and would still pass if it were renumbered;
  // this one pins the number clients receive.
  EXPECT_EQ(static_cast<int>(GameMessageId::SetVehicleColor), 70);

  // A null number plate is read as empty; the vehicle is still created.
  const std::uint16_t plain = n::CreateVehicle(1, nullptr, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_NE(VehicleAt(plain), nullptr);
  EXPECT_STREQ(n::GetVehicleNumberPlate(plain), "");
  n::SetVehicleNumberPlate(plain, nullptr);
  EXPECT_STREQ(n::GetVehicleNumberPlate(plain), "");

  const std::uint16_t ped = n::CreatePed(0x99, 1, 0, 0, 0, 4, 5, 6, 7, 45);
  ASSERT_NE(qor::EntityRegistry<qor::Ped>::Get().At(ped), nullptr);
  EXPECT_EQ(n::GetEntityModel(ped, 10), 0x99u);
  EXPECT_EQ(n::GetEntityDimension(ped, 10), 4u);
}

TEST_F(VehicleNativesTest, StateReadsBack) {
  const std::uint16_t id = NewVehicle();
  struct Case {
    const char* name;
    void (*set)(bridge::Id, bridge::Bool);
    bool (*get)(bridge::Id);
  };
  const Case cases[] = {
      {"locked", n::SetVehicleLocked, n::GetVehicleLocked},
      {"custom tires", n::SetVehicleCustomTires, n::GetVehicleCustomTires},
      {"special light", n::SetVehicleSpecialLightStatus, n::GetVehicleSpecialLightStatus},
      {"siren", n::SetVehicleSirenState, n::GetVehicleSirenState},
      {"engine", n::SetVehicleEngineStatus, n::GetVehicleEngineStatus},
      {"neon", n::SetVehicleNeonState, n::GetVehicleNeonState},
  };
  for (const Case& c : cases) {
    // 2 rather than 1 shows that a nonzero value other than 1 also counts as true. Setting 0
    // afterwards shows that the getter follows the setter in both directions.
    c.set(id, 2);
    EXPECT_TRUE(c.get(id)) << c.name;
    c.set(id, 0);
    EXPECT_FALSE(c.get(id)) << c.name;
    EXPECT_FALSE(c.get(kMissing)) << c.name;
  }
  // The top byte is dropped: 0xFF030201 reads back as 0x030201, which is 197121.
  n::SetVehicleNeonColor(id, 0xFF030201);
  EXPECT_EQ(n::GetVehicleNeonColor(id), 1u + 2u * 256u + 3u * 65536u);
  n::SetVehicleExtra(id, 3, 1);
  EXPECT_TRUE(n::GetVehicleExtra(id, 3));
  n::SetVehicleNumberPlate(id, "NEW");
  EXPECT_STREQ(n::GetVehicleNumberPlate(id), "NEW");

  // The health setters take no value. They must send nothing and change nothing, so both readings
  // are taken first and compared exactly afterwards.
  const float engine = n::GetVehicleEngineHealth(id);
  const float body = n::GetVehicleBodyHealth(id);
  EXPECT_TRUE(SendsOf([&] {
                n::SetVehicleEngineHealth(id);
                n::SetVehicleBodyHealth(id);
              }).empty());
  EXPECT_EQ(n::GetVehicleEngineHealth(id), engine);
  EXPECT_EQ(n::GetVehicleBodyHealth(id), body);

  n::SpawnVehicle(id, 7, 8, 9, 90);
  EXPECT_EQ(VehicleAt(id)->GetPosition(), (V{7, 8, 9}));
  // No trailer and no such vehicle give the same 0xFFFF, so a caller can't tell the two apart by
  // this result.
  EXPECT_EQ(n::GetVehicleTrailer(id), 0xFFFF);
  EXPECT_EQ(n::GetVehicleTraileredBy(id), 0xFFFF);
  EXPECT_EQ(n::GetVehicleTrailer(kMissing), 0xFFFF);
  EXPECT_STREQ(n::GetVehicleNumberPlate(kMissing), "");
}

TEST_F(VehicleNativesTest, ChangingOneHalfKeepsTheOther) {
  const std::uint16_t id = NewVehicle();
  qor::Vehicle* v = VehicleAt(id);
  // Flag 1 writes index 0 of the vehicle's pair, and flag 0 writes index 1. The pair goes from (3,
  // 4) to (12, 4), back to (3, 4), then to (3, 12).
  n::SetVehicleColor(id, 1, 12);
  EXPECT_EQ(v->GetColor(0), 12);
  EXPECT_EQ(v->GetColor(1), 4);
  // Putting 3 back first means that a 12 in the first half after the next call could only come
  // from that call.
  n::SetVehicleColor(id, 1, 3);
  n::SetVehicleColor(id, 0, 12);
  EXPECT_EQ(v->GetColor(0), 3);
  EXPECT_EQ(v->GetColor(1), 12);
  EXPECT_EQ(n::GetVehicleColor(id, 0), 12);
  EXPECT_EQ(n::GetVehicleColor(id, 1), 3);

  n::SetVehicleCustomColor(id, 1, 0x00030201);
  n::SetVehicleCustomColor(id, 0, 0xFF060504);
  EXPECT_EQ(n::GetVehicleCustomColor(id, 1), 0x030201u);
  EXPECT_EQ(n::GetVehicleCustomColor(id, 0), 0x060504u);

  // Paint: the kept half is {paint byte, colour} of the other half as the
  // vehicle reports them; the message carries each pair colour first.
  struct PaintCase {
    bridge::Bool primary;
    std::uint32_t paint;
  };
  for (const PaintCase c : {PaintCase{1, 0x0201}, PaintCase{0, 0x0403}, PaintCase{1, 0x0605}}) {
    // The kept index is the opposite of the one written: the primary half is index 0, so index 1
    // is kept. Both kept values are read before the call, as the message must carry the state from
    // before it.
    const std::uint8_t kept = c.primary ? 1 : 0;
    const std::uint8_t keptPaint = v->GetPaint(kept);
    const std::uint8_t keptColor = v->GetColor(kept);
    // The low byte is the paint and the high byte the colour. 0x0201 gives paint 1 and colour 2,
    // so the primary pair goes out as 2, 1.
    const std::uint8_t first = c.paint & 0xFF;
    const std::uint8_t second = c.paint >> 8;
    const auto sends = SendsOf([&] { n::SetVehiclePaint(id, c.primary, c.paint); });
    ASSERT_EQ(sends.size(), 1u);
    const auto payload = c.primary ? std::vector<std::uint8_t>{2, second, first, keptColor, keptPaint}
                                   : std::vector<std::uint8_t>{2, keptColor, keptPaint, second, first};
    EXPECT_EQ(sends[0].bytes, playertest::Message(GameMessageId::SetVehicleColor)
                                  .Put<std::uint16_t>(id)
                                  .Raw({payload[0], payload[1], payload[2], payload[3], payload[4]})
                                  .bytes())
        << c.paint;
    for (bridge::Bool half : {0, 1}) {
      const std::uint8_t i = half ? 0 : 1;
      // The getter packs differently from the setter's argument: colour in the top byte, paint in
      // the next, so colour 2 with paint 1 reads 0x02010000. The colour is widened before the
      // shift because 128 or more would otherwise reach the sign bit of an int.
      EXPECT_EQ(n::GetVehiclePaint(id, half), std::uint32_t{v->GetColor(i)} << 24 | std::uint32_t{v->GetPaint(i)} << 16);
    }
  }
}

TEST_F(VehicleNativesTest, ModTypes50To57AreTheirOwnProperties) {
  const std::uint16_t id = NewVehicle();
  qor::Vehicle* v = VehicleAt(id);
  struct Case {
    std::int32_t type;
    std::function<std::uint8_t()> read;
  };
  // The type is cut to its low 8 bits too: 300 - 256 is mod 44, and -246 has the low byte 10.
  // Types 50 to 57 must reach the named properties, not the mod table.
  const Case cases[] = {
      {50, [&] { return v->GetLivery(); }},
      {51, [&] { return v->GetWheelColor(); }},
      {52, [&] { return v->GetWheelType(); }},
      {53, [&] { return v->GetNumberPlateType(); }},
      {54, [&] { return v->GetPearlescentColor(); }},
      {55, [&] { return v->GetWindowTint(); }},
      {56, [&] { return v->GetDashboardColor(); }},
      {57, [&] { return v->GetTrimColor(); }},
      {300, [&] { return v->GetMod(44); }},
      {-256 + 10, [&] { return v->GetMod(10); }},
      {3, [&] { return v->GetMod(3); }},
  };
  for (const Case& c : cases) {
    n::SetVehicleMod(id, c.type, 0x102);  // value: low 8 bits
    // Reading the vehicle directly as well as through the native catches a setter and getter that
    // agree with each other on the wrong slot.
    EXPECT_EQ(c.read(), 2) << c.type;
    EXPECT_EQ(n::GetVehicleMod(id, c.type), 2) << c.type;
  }
}

TEST_F(VehicleNativesTest, SeatsAndControllers) {
  const std::uint16_t id = NewVehicle();
  qor::Vehicle* v = VehicleAt(id);
  EXPECT_EQ(n::GetVehiclePassengerAtSeat(id, 0), -1);
  EXPECT_EQ(n::GetVehiclePassengerAtSeat(kMissing, 0), -1);

  qor::Player* player = Join(4);
  player->SetVehicleSeat(v, 1, qor::Player::kSeated);
  EXPECT_EQ(n::GetVehiclePassengerAtSeat(id, 1), 4);

  std::uint16_t ped = 0;
  // Peds are created until one has id 7, at most eight tries, which suffices if ids count up from
  // 0. The assertion stops the test otherwise, since the number expected below depends on it.
  for (int i = 0; i < 8 && ped < 7; ++i) ped = n::CreatePed(0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(ped, 7);
  v->SetOccupantAt(qor::EntityRegistry<qor::Ped>::Get().At(ped), 2);
  // A ped is reported as 100000 plus its id, which keeps ped 7 apart from player 7; the player
  // above came back as plain 4.
  EXPECT_EQ(n::GetVehiclePassengerAtSeat(id, 2), 100007);
  // Both seats are emptied first, so the missing controller below is read from a vehicle with
  // nobody in it.
  v->SetOccupantAt(nullptr, 2);
  player->SetVehicleSeat(nullptr, qor::Player::kNoSeat, qor::Player::kOnFoot);

  EXPECT_EQ(n::GetVehicleController(id), 0xFFFF);
  n::SetVehicleController(id, 4);
  EXPECT_EQ(n::GetVehicleController(id), 4);
  // Naming a controller leaves the vehicle's flag at 0, while the same call for a ped sets its
  // flag to 1.
  EXPECT_EQ(v->GetControllerFlag(), 0);
  n::SetPedController(ped, 4);
  EXPECT_EQ(n::GetPedController(ped), 4);
  EXPECT_EQ(qor::EntityRegistry<qor::Ped>::Get().At(ped)->GetControllerFlag(), 1);
  EXPECT_EQ(n::GetVehicleController(kMissing), 0xFFFF);
  EXPECT_EQ(n::GetPedController(kMissing), 0xFFFF);
}

}  // namespace
