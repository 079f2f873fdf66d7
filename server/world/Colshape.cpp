/*
 * Turns shape parameters into a code and a short row of floats, which serves both the point test
 * and the create message. The Construct functions build such a row and pass it to CreateEntity;
 * the constructor then broadcasts it and registers the colshape. Contains reads the floats by
 * position, so the order in which a factory stores them, the indexes in Contains and the order on
 * the wire have to change together.
 */
#include "server/world/Colshape.h"

#include <algorithm>
#include <cmath>

#include "server/world/BroadcastMessage.h"
#include "server/world/CachedRecord.h"
#include "server/world/EntityCreation.h"

namespace qor {

namespace {

// Squared distances are summed in single precision and compared with the
// radius squared in double precision; the boundary itself is outside.
bool WithinRadius(float squaredDistance, float radius) {
  // With radius 5, a point 3 and 4 away on two axes gives 25 < 25, which is false. Squaring drops
  // the radius's sign, so -5 accepts the same points as 5.
  const double r = radius;
  return static_cast<double>(squaredDistance) < r * r;
}

float Half(float size) { return size * 0.5f; }

}  // namespace

// The copy below does not check the length: data_ has room for six floats, which a cuboid fills
// completely.
ColshapeShape::ColshapeShape(std::uint8_t code, std::initializer_list<float> data)
    : code_(code), size_(static_cast<std::uint8_t>(data.size())) {
  std::copy(data.begin(), data.end(), data_.begin());
}

ColshapeShape ColshapeShape::Sphere(float x, float y, float z, float radius) {
  return ColshapeShape(kSphere, {x, y, z, radius});
}

ColshapeShape ColshapeShape::Tube(float x, float y, float z, float height, float radius) {
  return ColshapeShape(kTube, {x, y, z, height, radius});
}

ColshapeShape ColshapeShape::Circle(float x, float y, float radius) { return ColshapeShape(kCircle, {x, y, radius}); }

ColshapeShape ColshapeShape::Cuboid(float x, float y, float z, float width, float depth, float height) {
  // For x = 10 and width 4, d[0] is 12 and d[3] is 8. A negative size swaps the two corners, and
  // then no point passes the test.
  return ColshapeShape(kCuboid, {x + Half(width), y + Half(depth), z + Half(height), x - Half(width),
                                 y - Half(depth), z - Half(height)});
}

ColshapeShape ColshapeShape::Rectangle(float x, float y, float width, float height) {
  // Height is the extent along y here; a rectangle has no z limits.
  return ColshapeShape(kRectangle, {x + Half(width), y + Half(height), x - Half(width), y - Half(height)});
}

bool ColshapeShape::Contains(const zavo::_vector3<float>& p) const {
  const auto& d = data_;
  // Every test is written so that a NaN anywhere makes it false.
  switch (code_) {
    case kSphere: {
      const float dx = d[0] - p.x, dy = d[1] - p.y, dz = d[2] - p.z;
      return WithinRadius(dx * dx + dy * dy + dz * dz, d[3]);
    }
    case kTube: {
      const float dx = p.x - d[0], dy = p.y - d[1];
      // The height counts in both directions: z = 10 with height 3 accepts values strictly between
      // 7 and 13.
      return WithinRadius(dx * dx + dy * dy, d[4]) && std::fabs(p.z - d[2]) < d[3];
    }
    case kCircle: {
      const float dx = p.x - d[0], dy = p.y - d[1];
      return WithinRadius(dx * dx + dy * dy, d[2]);
    }
    case kCuboid:
      // Points exactly on a face are inside, unlike on the edge of the round shapes.
      return d[3] <= p.x && p.x <= d[0] && d[4] <= p.y && p.y <= d[1] && d[5] <= p.z && p.z <= d[2];
    case kRectangle:
      return d[2] <= p.x && p.x <= d[0] && d[3] <= p.y && p.y <= d[1];
    // kPolygon ends up here too, so it contains no point.
    default:
      return false;
  }
}

Colshape::Colshape(std::uint32_t dimension, const ColshapeShape& shape) : zavo::IColshape(kEntityKind), shape_(shape) {
  dimension_ = dimension;

  BroadcastMessage(GameMessageId::CreateColshape, HIGH_PRIORITY, RELIABLE_ORDERED,
                   [this](RakNet::BitStream& out) { WriteCreateFields(out); });

  EntityRegistry<Colshape>::Get().Insert(this);
}

Colshape* Colshape::ConstructSphere(std::uint32_t dimension, float x, float y, float z, float radius) {
  return CreateEntity<Colshape>(dimension, ColshapeShape::Sphere(x, y, z, radius));
}

Colshape* Colshape::ConstructTube(std::uint32_t dimension, float x, float y, float z, float height, float radius) {
  return CreateEntity<Colshape>(dimension, ColshapeShape::Tube(x, y, z, height, radius));
}

Colshape* Colshape::ConstructCircle(std::uint32_t dimension, float x, float y, float radius) {
  return CreateEntity<Colshape>(dimension, ColshapeShape::Circle(x, y, radius));
}

Colshape* Colshape::ConstructCuboid(std::uint32_t dimension, float x, float y, float z, float width, float depth,
                                    float height) {
  return CreateEntity<Colshape>(dimension, ColshapeShape::Cuboid(x, y, z, width, depth, height));
}

Colshape* Colshape::ConstructRectangle(std::uint32_t dimension, float x, float y, float width, float height) {
  return CreateEntity<Colshape>(dimension, ColshapeShape::Rectangle(x, y, width, height));
}

std::string_view Colshape::ShapeTypeName(std::uint8_t code) {
  static constexpr std::string_view kNames[] = {"sphere", "tube", "circle", "polygon", "cuboid", "rectangle"};
  // The names are indexed by code and must keep the order of the Code enum: 4 gives "cuboid", 6
  // gives an empty view.
  return code < std::size(kNames) ? kNames[code] : std::string_view();
}

void Colshape::WriteCreateFields(RakNet::BitStream& out) const {
  FixedFields fields;
  fields.Put(id_).Put(dimension_).Put(shape_.GetCode());
  // No count is sent, so the reader has to derive it from the code: three floats for a circle,
  // five for a tube.
  for (std::size_t i = 0; i < shape_.Size(); ++i) fields.Put(shape_.Data()[i]);
  fields.AppendTo(out);
}

void Colshape::WriteSnapshot(RakNet::BitStream& out) {
  AppendCachedRecord(*this, out, [this](RakNet::BitStream& record) { WriteCreateFields(record); });
}

}  // namespace qor
