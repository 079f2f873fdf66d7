// Objects and pickups: their create messages and records, and their
// creation from map files.

#include <sstream>

#include "KindTestSupport.h"
#include "server/ScratchDir.h"
#include "server/world/MapLoader.h"
#include "server/world/Object.h"
#include "server/world/Pickup.h"

namespace {

using kindtest::BitBuilder;
using kindtest::Bits;
using kindtest::BitsOf;
using kindtest::Message;
using kindtest::V;
using qor::GameMessageId;

// Checks that creating an object or a pickup sends one message with exactly the right bits, and
// that entries of a map file end in the same messages. Each test runs the creation inside a lambda
// so that its sends are caught, then rebuilds the expected bits field by field with BitBuilder.
// The entity is afterwards read back through its getters, its snapshot or the registry of its
// kind. Field order and integer widths in the expected bits are part of the check, so a change to
// the message layout must be repeated here.
class ObjectPickupTest : public kindtest::KindTest {
 protected:
  ObjectPickupTest() : KindTest({qor::entity_t::Object, qor::entity_t::Pickup}) {}
};

TEST_F(ObjectPickupTest, ObjectCreateMessageAndCachedSnapshot) {
  qor::Object* object = nullptr;
  const nettest::Sent s = OnlySend(
      [&] { object = qor::CreateEntity<qor::Object>(0xDEADBEEFu, V{1, 2, 3}, V{0, 0, 45}, std::uint8_t{128}, 5u); });
  // The create message and the snapshot share these fields. The last creation argument, 5, comes
  // second in the stream, right after the id. The position is a parameter because the test moves
  // the object later.
  const auto fields = [&](const V& position) {
    return BitBuilder()
        .Put(object->GetId())
        .Put<std::uint32_t>(5)
        .Put<std::uint32_t>(0xDEADBEEF)
        .Put<std::uint8_t>(128)
        .Put(position)
        .Put(V{0, 0, 45});
  };
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::CreateObject).Append(fields(V{1, 2, 3}))));
  EXPECT_EQ(s.priority, HIGH_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  EXPECT_TRUE(worldtest::IsToAll(s));

  const auto snapshot = [&] { return kindtest::Written([&](RakNet::BitStream& out) { object->WriteSnapshot(out); }); };
  EXPECT_EQ(snapshot(), Bits(fields(V{1, 2, 3}).NoVariables()));
  // Writing a snapshot leaves a valid cached record behind. That gives the move below something to
  // outdate: a cache that missed it would still hold 1,2,3.
  EXPECT_TRUE(object->IsCreateRecordValid());
  object->SetPosition(V{7, 8, 9});  // the cached record follows the move
  EXPECT_EQ(snapshot(), Bits(fields(V{7, 8, 9}).NoVariables()));
}

TEST_F(ObjectPickupTest, PickupCreateMessageWithAndWithoutRotation) {
  qor::Pickup* plain = nullptr;
  qor::Pickup* rotated = nullptr;
  const nettest::Sent plainSend =
      OnlySend([&] { plain = qor::CreateEntity<qor::Pickup>(0x2222u, V{1, 2, 3}, 50u, 4u); });
  // This overload takes a rotation between the position and the amount; the other arguments have
  // the same order as above.
  const nettest::Sent rotatedSend =
      OnlySend([&] { rotated = qor::CreateEntity<qor::Pickup>(0x3333u, V{1, 2, 3}, V{10, 20, 30}, 60u, 4u); });

  // Without a rotation the message ends in a single 0 bit. With one, a 1 bit is followed by the
  // vector. The ids 0 and 1 are literals, which relies on these being the first two pickups in the
  // registry.
  EXPECT_EQ(BitsOf(plainSend), Bits(Message(GameMessageId::CreatePickup)
                                        .Put<std::uint16_t>(0)
                                        .Put<std::uint32_t>(4)
                                        .Put<std::uint32_t>(0x2222)
                                        .Put(V{1, 2, 3})
                                        .Put<std::uint32_t>(50)
                                        .Bit(false)));
  EXPECT_EQ(BitsOf(rotatedSend), Bits(Message(GameMessageId::CreatePickup)
                                          .Put<std::uint16_t>(1)
                                          .Put<std::uint32_t>(4)
                                          .Put<std::uint32_t>(0x3333)
                                          .Put(V{1, 2, 3})
                                          .Put<std::uint32_t>(60)
                                          .Bit(true)
                                          .Put(V{10, 20, 30})));
  // Both forms go out at medium priority, while the object message above uses high.
  for (const nettest::Sent& s : {plainSend, rotatedSend}) {
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
    EXPECT_TRUE(worldtest::IsToAll(s));
  }
  // What the join snapshot reads.
  EXPECT_EQ(plain->GetModel(), 0x2222u);
  EXPECT_EQ(plain->GetRotation(), (V{0, 0, 0}));
  EXPECT_EQ(rotated->GetRotation(), (V{10, 20, 30}));
  EXPECT_EQ(rotated->GetAmount(), 60u);
  // Creation has no argument for the values on either side of the amount, and both read as zero.
  EXPECT_EQ(rotated->GetValueBeforeAmount(), 0u);
  EXPECT_EQ(rotated->GetValueAfterAmount(), 0u);
}

TEST_F(ObjectPickupTest, MapFilesCreateObjectsAndRotatedPickups) {
  zavo_test::ScratchDir dir;
  dir.Write("props.json", R"({"Map": {"Objects": {"MapObject": [
      {"Type": "Prop", "Hash": "-1", "Position": {"X": "1", "Y": "2", "Z": "3"},
       "Rotation": {"X": "10", "Y": "20", "Z": "30"}},
      {"Type": "Pickup", "Hash": "77", "Position": {"X": "4", "Y": "5", "Z": "6"},
       "Rotation": {"X": "0", "Y": "0", "Z": "90"}, "Amount": "25"}]}}})");
  std::ostringstream out;
  // The built-in creators make real entities here. The sends follow the entry order, so sends[1]
  // belongs to the pickup.
  const auto sends = SendsOf([&] { qor::LoadMaps(dir.Path(), qor::BuiltInMapCreators(), out); });
  ASSERT_EQ(sends.size(), 2u);

  auto& objects = qor::EntityRegistry<qor::Object>::Get();
  // The assertion ends the test before LiveAt(0) is used on a registry without exactly one object.
  ASSERT_EQ(objects.Count(), 1);
  const qor::Object* object = objects.LiveAt(0);
  // The hash text "-1" is read as a signed number and kept as an unsigned model, which turns it
  // into 0xFFFFFFFF.
  EXPECT_EQ(object->GetModel(), 0xFFFFFFFFu);
  EXPECT_EQ(object->GetPosition(), (V{1, 2, 3}));
  EXPECT_EQ(object->GetRotation(), (V{10, 20, 30}));
  // The map entry gives neither value; the object comes out with alpha 255 and dimension 0.
  EXPECT_EQ(object->GetAlpha(), 255);
  EXPECT_EQ(object->GetDimension(), 0u);

  auto& pickups = qor::EntityRegistry<qor::Pickup>::Get();
  ASSERT_EQ(pickups.Count(), 1);
  const qor::Pickup* pickup = pickups.LiveAt(0);
  EXPECT_EQ(pickup->GetModel(), 77u);
  EXPECT_EQ(pickup->GetAmount(), 25u);
  EXPECT_EQ(pickup->GetRotation(), (V{0, 0, 90}));
  // Pickups from a map entry with a Rotation use the rotated form, so the flag bit is 1.
  EXPECT_EQ(BitsOf(sends[1]), Bits(Message(GameMessageId::CreatePickup)
                                       .Put<std::uint16_t>(0)
                                       .Put<std::uint32_t>(0)
                                       .Put<std::uint32_t>(77)
                                       .Put(V{4, 5, 6})
                                       .Put<std::uint32_t>(25)
                                       .Bit(true)
                                       .Put(V{0, 0, 90})));
}

}  // namespace
