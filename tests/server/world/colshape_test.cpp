// Colshapes: the create message and cached snapshot of every shape, and the
// point test at the exact boundaries of each shape.

#include <cmath>
#include <limits>

#include "KindTestSupport.h"
#include "server/world/Colshape.h"

namespace {

using kindtest::BitBuilder;
using kindtest::Bits;
using kindtest::BitsOf;
using kindtest::Message;
using kindtest::V;
using qor::Colshape;
using qor::ColshapeShape;
using qor::GameMessageId;

class ColshapeTest : public kindtest::KindTest {
 protected:
  ColshapeTest() : KindTest({qor::entity_t::Colshape}) {}
};

TEST_F(ColshapeTest, CreateMessageOfEveryShape) {
  struct Case {
    const char* name;
    std::function<Colshape*()> create;
    // Codes 0, 1, 2, 4 and 5 are covered; 3 is named "polygon" in ShapeNames and has no case here.
    std::uint8_t code;
    std::vector<float> data;
  };
  // Sphere, tube and circle send their numbers in argument order. Boxes are given as centre and
  // full size but sent as corners: the cuboid at 10, 20, 30 sized 2, 4, 6 has half sizes 1, 2, 3,
  // which gives 11, 22, 33 and then 9, 18, 27.
  const Case cases[] = {
      {"sphere", [] { return Colshape::ConstructSphere(3, 1, 2, 3, 4); }, 0, {1, 2, 3, 4}},
      {"tube", [] { return Colshape::ConstructTube(3, 1, 2, 3, 5, 4); }, 1, {1, 2, 3, 5, 4}},
      {"circle", [] { return Colshape::ConstructCircle(3, 1, 2, 4); }, 2, {1, 2, 4}},
      {"cuboid: max corner first", [] { return Colshape::ConstructCuboid(3, 10, 20, 30, 2, 4, 6); }, 4,
       {11, 22, 33, 9, 18, 27}},
      {"rectangle: max corner first", [] { return Colshape::ConstructRectangle(3, 0, 0, 10, 4); }, 5,
       {5, 2, -5, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Colshape* shape = nullptr;
    const nettest::Sent s = OnlySend([&] { shape = c.create(); });
    BitBuilder fields;
    // The fields are built from the id the shape was given, since every case creates one more
    // shape and the ids move on.
    fields.Put(shape->GetId()).Put<std::uint32_t>(3).Put(c.code);
    for (float f : c.data) fields.Put(f);
    EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::CreateColshape).Append(fields)));
    // Head 3, id 2, dimension 4, code 1 and 4 for each float. A sphere with four floats thus takes
    // 26 bytes.
    EXPECT_EQ(s.bytes.size(), 3 + 2 + 4 + 1 + 4 * c.data.size());
    EXPECT_EQ(s.priority, HIGH_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
    EXPECT_TRUE(worldtest::IsToAll(s));

    EXPECT_EQ(shape->GetShapeType(), c.code);
    // The entity position stays at zero even for shapes centred elsewhere: the coordinates live in
    // the shape data only, so GetPosition cannot serve as the centre.
    EXPECT_EQ(shape->GetPosition(), (V{0, 0, 0}));
    EXPECT_EQ(shape->GetDimension(), 3u);
    EXPECT_EQ(shape->GetAlpha(), 255);
    // The snapshot uses the same field block as the create message, without the head and with the
    // variables part behind it.
    EXPECT_EQ(kindtest::Written([&](RakNet::BitStream& out) { shape->WriteSnapshot(out); }),
              Bits(BitBuilder().Append(fields).NoVariables()));
    EXPECT_TRUE(shape->IsCreateRecordValid());
  }
  // A circle's message is 22 bytes.
  EXPECT_EQ(OnlySend([] { Colshape::ConstructCircle(0, 0, 0, 1); }).bytes.size(), 22u);
}

TEST_F(ColshapeTest, PointTestsAtTheBoundaries) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    ColshapeShape shape;
    V point;
    bool within;
  };
  // Round shapes compare strictly and leave their boundary out; boxes include theirs. A negative
  // size puts the maximum below the minimum, so no point fits, and NaN makes every comparison
  // false. Rewriting a test as "not outside" would let NaN in.
  const Case cases[] = {
      // A sphere of radius 5 excludes its surface.
      {"sphere: on the surface", ColshapeShape::Sphere(0, 0, 0, 5), V{5, 0, 0}, false},
      {"sphere: just inside", ColshapeShape::Sphere(0, 0, 0, 5), V{4.999f, 0, 0}, true},
      {"sphere: centre", ColshapeShape::Sphere(1, 1, 1, 5), V{1, 1, 1}, true},
      {"sphere: off in z", ColshapeShape::Sphere(0, 0, 0, 5), V{0, 0, -5.001f}, false},
      {"sphere of radius 0: not even its centre", ColshapeShape::Sphere(0, 0, 0, 0), V{0, 0, 0}, false},
      // A tube at z 10 reaching 3 above and below, radius 2.
      {"tube: just below the top", ColshapeShape::Tube(0, 0, 10, 3, 2), V{0, 0, 12.9f}, true},
      {"tube: at the top", ColshapeShape::Tube(0, 0, 10, 3, 2), V{0, 0, 13}, false},
      {"tube: at the bottom", ColshapeShape::Tube(0, 0, 10, 3, 2), V{0, 0, 7}, false},
      {"tube: on the side", ColshapeShape::Tube(0, 0, 10, 3, 2), V{2, 0, 10}, false},
      {"tube: just inside the side", ColshapeShape::Tube(0, 0, 10, 3, 2), V{0, 1.999f, 11}, true},
      // A circle ignores z and excludes its rim.
      {"circle: any height", ColshapeShape::Circle(1, 1, 2), V{1, 2, -5000}, true},
      {"circle: on the rim", ColshapeShape::Circle(1, 1, 2), V{3, 1, 0}, false},
      // A cuboid centred on (0, 0, 0), 2 wide, 4 deep, 6 high, includes its faces.
      {"cuboid: corner", ColshapeShape::Cuboid(0, 0, 0, 2, 4, 6), V{1, 2, 3}, true},
      {"cuboid: opposite corner", ColshapeShape::Cuboid(0, 0, 0, 2, 4, 6), V{-1, -2, -3}, true},
      {"cuboid: past the top", ColshapeShape::Cuboid(0, 0, 0, 2, 4, 6), V{0, 0, 3.001f}, false},
      {"cuboid: past the depth", ColshapeShape::Cuboid(0, 0, 0, 2, 4, 6), V{0, -2.001f, 0}, false},
      {"cuboid of negative size", ColshapeShape::Cuboid(0, 0, 0, -2, 4, 6), V{0, 0, 0}, false},
      // A rectangle at (0, 0), 10 wide and 4 high, includes its edges at any z.
      {"rectangle: edge, any height", ColshapeShape::Rectangle(0, 0, 10, 4), V{5, 2, 1000}, true},
      {"rectangle: past the edge", ColshapeShape::Rectangle(0, 0, 10, 4), V{5.001f, 0, 0}, false},
      {"rectangle of negative size", ColshapeShape::Rectangle(0, 0, 10, -4), V{0, 0, 0}, false},
      // NaN anywhere: never within.
      {"sphere: NaN", ColshapeShape::Sphere(0, 0, 0, 5), V{nan, 0, 0}, false},
      {"tube: NaN height", ColshapeShape::Tube(0, 0, 10, 3, 2), V{0, 0, nan}, false},
      {"circle: NaN", ColshapeShape::Circle(0, 0, 5), V{0, nan, 0}, false},
      {"cuboid: NaN", ColshapeShape::Cuboid(0, 0, 0, 2, 4, 6), V{0, 0, nan}, false},
      {"rectangle: NaN", ColshapeShape::Rectangle(0, 0, 10, 4), V{nan, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This checks the bare geometry without creating an entity; the lines after the loop repeat it
    // through a real colshape.
    EXPECT_EQ(c.shape.Contains(c.point), c.within);
  }

  // The entity answers with its shape; radius and height of a plug-in's tube
  // land where the point test reads them.
  Colshape* tube = Colshape::ConstructTube(0, 0, 0, 0, 10, 2);
  // Height 10 comes before radius 2 in this call. Distance 1 is below 2 and z 9 below 10; with the
  // two swapped, z 9 would lie outside a height of 2.
  EXPECT_TRUE(tube->IsPointWithin(V{1, 0, 9}));
  // The counterpart: distance 3 exceeds the radius 2, but would pass if 10 were taken for the
  // radius.
  EXPECT_FALSE(tube->IsPointWithin(V{3, 0, 9}));
}

TEST_F(ColshapeTest, ShapeNames) {
  // The index is the shape code, so the order must not change. The last entry stands for code 6,
  // the first one without a name.
  const char* names[] = {"sphere", "tube", "circle", "polygon", "cuboid", "rectangle", ""};
  for (std::uint8_t code = 0; code < 7; ++code) EXPECT_EQ(Colshape::ShapeTypeName(code), names[code]);
  // The largest code a byte can hold also gives an empty name and not a read past the end of a
  // table.
  EXPECT_EQ(Colshape::ShapeTypeName(255), "");
}

}  // namespace
