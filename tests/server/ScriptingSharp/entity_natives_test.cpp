// The natives of entities of any kind, placed objects and the world, called
// as managed code calls them: values go in through the plain arguments and
// come back through the getters and the entity state; a missing entity gives
// the zero result (empty text, zero vector) and changes nothing.

#include <cstring>
#include <functional>
#include <string>

#include "NativeTestSupport.h"
#include "server/EntityPools.h"
#include "server/world/Blip.h"
#include "server/world/DummyEntity.h"
#include "server/world/GameState.h"
#include "server/world/Marker.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace {

using namespace bridgetest;
using qor::entity_t;

// Kind number that goes beside an identifier in the entity natives, since an identifier alone does
// not say which pool to look in. The tests write the other kinds as bare numbers: 0 is a player, 1
// a vehicle, 5 a checkpoint, 6 a marker, 7 a colshape.
constexpr bridge::Kind kObject = 2;

class EntityNativesTest : public NativeTest {};

TEST_F(EntityNativesTest, AnyKindByHandle) {
  // In order: model 0x1234, transparency 200, dimension 3, position 1 2 3, rotation 4 5 6.
  // Neighbouring values differ, so two swapped arguments would show in the getters below.
  const std::uint16_t id = n::CreateObject(0x1234, 200, 3, 1, 2, 3, 4, 5, 6);
  ASSERT_TRUE(n::DoesEntityExist(id, kObject));
  EXPECT_EQ(n::GetEntityModel(id, kObject), 0x1234u);
  EXPECT_EQ(n::GetEntityDimension(id, kObject), 3u);
  EXPECT_EQ(n::GetEntityTransparency(id, kObject), 200);
  EXPECT_EQ(At(n::GetEntityPosition(id, kObject)), (V{1, 2, 3}));
  EXPECT_EQ(At(n::GetEntityRotation(id, kObject)), (V{4, 5, 6}));

  n::SetEntityDimension(id, kObject, 9);
  n::SetEntityModel(id, kObject, 0x99);
  n::SetEntityTransparency(id, kObject, 0x17F);  // only the low 8 bits count
  n::SetEntityPosition(id, kObject, 7, 8, 9);
  n::SetEntityRotation(id, kObject, 10, 11, 12);
  // Takes no vector, and the velocity read back below is still zero.
  n::SetEntityVelocity(id, kObject);
  EXPECT_EQ(n::GetEntityDimension(id, kObject), 9u);
  EXPECT_EQ(n::GetEntityModel(id, kObject), 0x99u);
  // 0x17F is 383; without its ninth bit 0x7F remains, which is 127.
  EXPECT_EQ(n::GetEntityTransparency(id, kObject), 0x7F);
  float position[3] = {};
  float rotation[3] = {};
  // The Internal getters fill three floats of the caller, while GetEntityPosition returns a
  // pointer. The arrays start at zero, so 7 8 9 and 10 11 12 can only come from these calls.
  n::GetEntityPositionInternal(id, kObject, position);
  n::GetEntityRotationInternal(id, kObject, rotation);
  EXPECT_EQ((V{position[0], position[1], position[2]}), (V{7, 8, 9}));
  EXPECT_EQ((V{rotation[0], rotation[1], rotation[2]}), (V{10, 11, 12}));
  EXPECT_EQ(At(n::GetEntityVelocity(id, kObject)), (V{0, 0, 0}));
  // The identifier arrives in a 32-bit slot: only its low 16 bits count.
  EXPECT_EQ(n::GetEntityModel(id + 0x10000, kObject), 0x99u);

  n::DeleteEntity(id, kObject);
  EXPECT_FALSE(n::DoesEntityExist(id, kObject));
}

TEST_F(EntityNativesTest, AMissingEntityGivesZeroResultsAndIsLeftAlone) {
  Join(5);
  EXPECT_TRUE(n::DoesEntityExist(5, 0));
  // Identifier 5 is taken, but by a player: it is looked up within the given kind, and kind 11 has
  // nothing under it.
  EXPECT_FALSE(n::DoesEntityExist(5, 11));
  EXPECT_TRUE(n::DoesEntityExist(5, 0x100));  // the kind's low 8 bits: a player
  for (bridge::Kind kind : {2u, 11u, 255u}) {
    EXPECT_EQ(n::GetEntityModel(40000, kind), 0u) << kind;
    EXPECT_EQ(n::GetEntityDimension(7, kind), 0u) << kind;
    EXPECT_EQ(n::GetEntityTransparency(7, kind), 0) << kind;
    // The vector getters must return a readable vector even when nothing is found, because the
    // caller reads through the pointer without a test of its own.
    for (const V* v : {n::GetEntityPosition(7, kind), n::GetEntityRotation(7, kind), n::GetEntityVelocity(7, kind)}) {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, (V{0, 0, 0})) << kind;
    }
    // Fives rather than zeros, so that a native which wrote a zero vector for a missing entity
    // would be caught. The caller's floats must stay as they were.
    float untouched[3] = {5, 5, 5};
    n::GetEntityPositionInternal(7, kind, untouched);
    n::GetEntityRotationInternal(7, kind, untouched);
    EXPECT_EQ((V{untouched[0], untouched[1], untouched[2]}), (V{5, 5, 5}));
    n::SetEntityPosition(7, kind, 1, 1, 1);
    n::DeleteEntity(7, kind);
  }
  EXPECT_TRUE(Sends().empty());
}

TEST_F(EntityNativesTest, ASeatedPlayerIsWhereHisVehicleIsButTurnsOnHisOwn) {
  qor::Player* player = Join(1);
  player->SetPosition(V{1, 1, 1});
  player->SetRotation(V{0, 0, 90});
  // The vehicle stands away from the player's own 1 1 1, so the position read back tells which of
  // the two was used.
  zavo::IVehicle* vehicle = qor::GetVehiclePool().New(1, V{10, 20, 30}, "", 255, 0, 0.0f, 0, 0);
  player->SetVehicleSeat(static_cast<qor::Vehicle*>(vehicle), 0, qor::Player::kSeated);
  EXPECT_EQ(At(n::GetEntityPosition(1, 0)), (V{10, 20, 30}));
  EXPECT_EQ(At(n::GetEntityRotation(1, 0)), (V{0, 0, 90}));
  float position[3] = {};
  n::GetEntityPositionInternal(1, 0, position);
  EXPECT_EQ((V{position[0], position[1], position[2]}), (V{10, 20, 30}));
  // Gives the seat up again, so the player no longer refers to the vehicle when the case ends.
  player->SetVehicleSeat(nullptr, qor::Player::kNoSeat, qor::Player::kOnFoot);
}

TEST_F(EntityNativesTest, BlipsCheckpointsMarkersAndLabels) {
  const std::uint16_t blip = n::CreateBlip(5, 2, "home", 180, 1, 65535, 4, 1, 2, 3, 1.5f, 50);
  zavo::IBlip* b = qor::EntityRegistry<qor::Blip>::Get().At(blip);
  ASSERT_NE(b, nullptr);
  // The 65535 passed above comes back as -1: the same 16 bits, read as a signed number.
  EXPECT_EQ(b->GetRotationAngle(), -1);
  EXPECT_EQ(b->GetModel(), 5u);
  EXPECT_EQ(b->GetDrawDistance(), 50.0f);
  EXPECT_STREQ(n::GetBlipName(blip), "home");
  EXPECT_EQ(n::GetBlipColor(blip), 2);
  EXPECT_TRUE(n::GetBlipShortRange(blip));
  EXPECT_EQ(n::GetBlipScale(blip), 1.5f);
  n::SetBlipName(blip, nullptr);
  // 0x103 keeps its low 8 bits, so the colour becomes 3.
  n::SetBlipColor(blip, 0x103);
  n::SetBlipShortRange(blip, 0);
  n::SetBlipScale(blip, 2.5f);
  EXPECT_STREQ(n::GetBlipName(blip), "");
  EXPECT_EQ(n::GetBlipColor(blip), 3);
  EXPECT_FALSE(n::GetBlipShortRange(blip));
  EXPECT_EQ(n::GetBlipScale(blip), 2.5f);
  // A null name is accepted at creation too, not only by the setter.
  const std::uint16_t unnamed = n::CreateBlip(1, 0, nullptr, 255, 0, 0, 0, 0, 0, 0, 1, 1);
  EXPECT_STREQ(n::GetBlipName(unnamed), "");

  const std::uint16_t marker = n::CreateMarker(1, 0xFF0000FF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2.0f);
  qor::Marker* m = qor::EntityRegistry<qor::Marker>::Get().At(marker);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetRotation(), (V{4, 5, 6}));
  EXPECT_EQ(At(n::GetMarkerDirection(marker)), (V{7, 8, 9}));
  // CreateMarker takes no visibility argument; a new marker starts visible.
  EXPECT_TRUE(n::GetMarkerVisible(marker));
  EXPECT_EQ(n::GetMarkerScale(marker), 2.0f);
  n::SetMarkerColor(marker, 0x80FF0000);
  // The packed colour holds red in its lowest byte and alpha in its highest: 0x80FF0000 splits
  // into red 0x00, green 0x00, blue 0xFF and alpha 0x80, which is 128.
  EXPECT_EQ(m->GetColor(), (zavo::rgba_t{0, 0, 255, 128}));
  EXPECT_EQ(n::GetMarkerColor(marker), 0x80FF0000u);
  n::SetMarkerDirection(marker, 0, 0, 1);
  n::SetMarkerVisible(marker, 0);
  n::SetMarkerScale(marker, 3.0f);
  EXPECT_EQ(At(n::GetMarkerDirection(marker)), (V{0, 0, 1}));
  EXPECT_FALSE(n::GetMarkerVisible(marker));
  EXPECT_EQ(n::GetMarkerScale(marker), 3.0f);

  const std::uint16_t checkpoint = n::CreateCheckpoint(0x104, 0x11223344, 0, 1, 2, 3, 0, 1, 0, 4.0f);
  // The type 0x104 is cut to its low 8 bits and kept as the model, 4.
  EXPECT_EQ(n::GetEntityModel(checkpoint, 5), 4u);
  EXPECT_EQ(n::GetCheckpointColor(checkpoint), 0x11223344u);
  EXPECT_EQ(At(n::GetCheckpointDirection(checkpoint)), (V{0, 1, 0}));
  EXPECT_TRUE(n::GetCheckpointVisible(checkpoint));
  EXPECT_EQ(n::GetCheckpointScale(checkpoint), 4.0f);
  n::SetCheckpointColor(checkpoint, 0x01020304);
  n::SetCheckpointDirection(checkpoint, 1, 0, 0);
  // Flags arrive as integers, and 7 counts as true just as 1 does.
  n::SetCheckpointVisible(checkpoint, 7);
  n::SetCheckpointScale(checkpoint, 6.0f);
  EXPECT_EQ(n::GetCheckpointColor(checkpoint), 0x01020304u);
  EXPECT_EQ(At(n::GetCheckpointDirection(checkpoint)), (V{1, 0, 0}));
  EXPECT_TRUE(n::GetCheckpointVisible(checkpoint));
  EXPECT_EQ(n::GetCheckpointScale(checkpoint), 6.0f);

  const std::uint16_t label = n::CreateTextLabel("hi", 2, 0xAABBCCDD, 1, 0, 1, 2, 3, 20);
  EXPECT_STREQ(n::GetTextLabelText(label), "hi");
  EXPECT_EQ(n::GetTextLabelColor(label), 0xAABBCCDDu);
  EXPECT_TRUE(n::GetTextLabelSeethrough(label));
  EXPECT_EQ(n::GetTextLabelRange(label), 20.0f);
  n::SetTextLabelText(label, nullptr);
  n::SetTextLabelColor(label, 5);
  n::SetTextLabelSeethrough(label, 0);
  n::SetTextLabelRange(label, 30);
  EXPECT_STREQ(n::GetTextLabelText(label), "");
  EXPECT_EQ(n::GetTextLabelColor(label), 5u);
  EXPECT_FALSE(n::GetTextLabelSeethrough(label));
  EXPECT_EQ(n::GetTextLabelRange(label), 30.0f);
  const std::uint16_t blank = n::CreateTextLabel(nullptr, 0, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_STREQ(n::GetTextLabelText(blank), "");

  // Missing ones: zero results, never a null text or vector.
  const std::uint16_t missing = 999;
  EXPECT_STREQ(n::GetBlipName(missing), "");
  EXPECT_STREQ(n::GetTextLabelText(missing), "");
  EXPECT_EQ(At(n::GetCheckpointDirection(missing)), (V{0, 0, 0}));
  EXPECT_EQ(At(n::GetMarkerDirection(missing)), (V{0, 0, 0}));
  EXPECT_EQ(n::GetMarkerColor(missing), 0u);
  EXPECT_EQ(n::GetBlipScale(missing), 0.0f);
  EXPECT_FALSE(n::GetCheckpointVisible(missing));
}

TEST_F(EntityNativesTest, ColshapesTestPointsByTheirShape) {
  struct Case {
    const char* name;
    std::uint16_t id;
    V inside;
    V outside;
  };
  // Circle and rectangle ignore height, hence the inside points at 500 and 99. For circle and
  // sphere, offsets of 1 and 1 give a distance of 1.41, within radius 2. The cylinder stands on
  // its base: with height 5 from 0, 4 is in and 6 is out. Rectangle and cuboid are centred on
  // their position: width 4 around 30 reaches 32, so 33 is out, and height 2 around 0 reaches 1,
  // so 1.5 is out.
  const Case cases[] = {
      {"circle", n::CreateCircleColShape(0, 0, 0, 2), V{1, 1, 500}, V{2, 2, 0}},
      {"sphere", n::CreateSphereColShape(0, 10, 0, 0, 2), V{11, 0, 1}, V{10, 0, 3}},
      {"cylinder", n::CreateCylinderColShape(0, 20, 0, 0, 2, 5), V{21, 0, 4}, V{21, 0, 6}},
      {"rectangle", n::Create2DColShape(0, 30, 0, 4, 2), V{31, 0.5f, 99}, V{33, 0, 0}},
      {"cuboid", n::Create3DColShape(0, 40, 0, 0, 4, 2, 2), V{41, 0.5f, 0.5f}, V{41, 0.5f, 1.5f}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(n::DoesEntityExist(c.id, 7)) << c.name;
    EXPECT_TRUE(n::IsPointWithinColshape(c.id, c.inside.x, c.inside.y, c.inside.z)) << c.name;
    EXPECT_FALSE(n::IsPointWithinColshape(c.id, c.outside.x, c.outside.y, c.outside.z)) << c.name;
  }
  EXPECT_FALSE(n::IsPointWithinColshape(999, 0, 0, 0));
}

TEST_F(EntityNativesTest, DummyEntitiesTakeTheirVariablesFromTheMainList) {
  n::PushEventInt32(1);
  n::PushEventString("two");
  n::PushEventBoolean(1);
  // Key i takes cell i of the main list. Key 11 comes twice, so the boolean in the third cell
  // replaces the integer 1 from the first, and two variables remain out of three cells.
  const std::uint64_t keys[] = {11, 22, 11};
  const std::uint16_t id = n::CreateDummyEntity(7, 3, keys, 2);
  qor::DummyEntity* d = qor::EntityRegistry<qor::DummyEntity>::Get().At(id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetDimension(), 2u);
  EXPECT_EQ(n::GetDummyEntityType(id), 7);
  EXPECT_EQ(d->VariableKeys().size(), 2u);
  EXPECT_EQ(CellText(d->GetVariable(11)), "tag 4 len 0 value 01 00 00 00 00 00 00 00");
  EXPECT_EQ(CellText(d->GetVariable(22)), "tag 3 len 3 'two'");
  // Looks at the raw cells, past the count that is now 0: each one used must be left null, the one
  // whose value was replaced included.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bridge::MainList().Begin()[i].IsNull()) << i;
  EXPECT_EQ(bridge::MainList().Count(), 0);
  n::SetDummyEntityType(id, -4);
  EXPECT_EQ(n::GetDummyEntityType(id), -4);

  // Counts beyond the list read no cell past it; no keys read as none.
  std::vector<std::uint64_t> many(1000);
  // All 1000 keys differ, so the 255 variables found below come from the limit on cells and not
  // from repeated keys.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = i + 1;
  n::PushEventInt32(5);
  const std::uint16_t full = n::CreateDummyEntity(1, 1000, many.data(), 0);
  EXPECT_EQ(qor::EntityRegistry<qor::DummyEntity>::Get().At(full)->VariableKeys().size(), 255u);
  n::PushEventInt32(5);
  // Three keys are announced but the array is null: the entity is still made, without variables,
  // and the pushed value is dropped so that it cannot slip into the next call.
  const std::uint16_t none = n::CreateDummyEntity(1, 3, nullptr, 0);
  EXPECT_TRUE(qor::EntityRegistry<qor::DummyEntity>::Get().At(none)->VariableKeys().empty());
  EXPECT_EQ(bridge::MainList().Count(), 0);
  EXPECT_EQ(n::GetDummyEntityType(999), 0);
}

TEST_F(EntityNativesTest, WorldTimeWeatherAndMapSections) {
  // The hour is in the lowest byte, the minute in the next, the second in the third: 12 + 30 * 256
  // is 7692, or 12:30:00.
  n::SetTime(12 + 30 * 256);
  const zavo::worldTime_t time = qor::GetWorld().GetTime();
  EXPECT_EQ(time.hour, 12);
  EXPECT_EQ(time.minute, 30);
  EXPECT_EQ(time.second, 0);
  EXPECT_EQ(n::GetTime(), 12u + 30 * 256);
  // Shifts bind tighter than the bitwise or, so this is 01:02:03 with 0xFF in the top byte. That
  // byte is ignored, and 197121 comes back.
  n::SetTime(1 | 2 << 8 | 3 << 16 | 0xFFu << 24);
  EXPECT_EQ(n::GetTime(), 1u | 2 << 8 | 3 << 16);

  n::SetWeather("RAIN");
  EXPECT_STREQ(n::GetWeather(), "RAIN");
  // Empties the recorded messages, so that the four counted below are those of the four calls that
  // follow.
  Sends();
  // Texts that must not be null: read as empty rather than dereferenced.
  n::SetWeather(nullptr);
  EXPECT_STREQ(n::GetWeather(), "");
  n::RequestIpl(nullptr);
  n::RemoveIpl(nullptr);
  n::RequestIpl("ipl_a");
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(sends[3].bytes, kindtest::Bits(kindtest::Message(qor::GameMessageId::RequestIpl).Text("ipl_a")).bytes);
  // The world is reached through a global getter, so the case ends with a real weather name and
  // 10:00:00 instead of the empty weather set above.
  n::SetWeather("EXTRASUNNY");
  n::SetTime(10);
  Sends();
}

}  // namespace
