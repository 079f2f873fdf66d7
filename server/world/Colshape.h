#pragma once
// Colshapes: invisible volumes and areas that the clients watch for players
// entering and leaving. The server keeps the shape, announces it with one
// create message and answers point tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "zavo/IColshape.h"

namespace RakNet {
class BitStream;
}

namespace qor {

// A shape as a colshape stores and sends it: the code and its row of floats.
class ColshapeShape {
 public:
  enum Code : std::uint8_t {
    kSphere = 0,
    kTube = 1,
    kCircle = 2,
    kPolygon = 3,
    kCuboid = 4,
    kRectangle = 5,
  };

  static ColshapeShape Sphere(float x, float y, float z, float radius);
  // `height` reaches above and below z.
  static ColshapeShape Tube(float x, float y, float z, float height, float radius);
  static ColshapeShape Circle(float x, float y, float radius);
  // Centred on (x, y, z); kept as the max corner, then the min corner.
  static ColshapeShape Cuboid(float x, float y, float z, float width, float depth, float height);
  // Centred on (x, y); kept as the max corner, then the min corner.
  static ColshapeShape Rectangle(float x, float y, float width, float height);

  std::uint8_t GetCode() const { return code_; }
  // The stored floats, in wire order.
  const float* Data() const { return data_.data(); }
  std::size_t Size() const { return size_; }
  bool Contains(const zavo::_vector3<float>& point) const;

 private:
  ColshapeShape(std::uint8_t code, std::initializer_list<float> data);

  std::uint8_t code_ = kPolygon;
  std::uint8_t size_ = 0;
  std::array<float, 6> data_{};
};

class Colshape final : public zavo::IColshape {
 public:
  static constexpr entity_t kEntityKind = entity_t::Colshape;

  Colshape(std::uint32_t dimension, const ColshapeShape& shape);
  ~Colshape() = default;

  // The creators of each shape: construct, register, raise the created event.
  static Colshape* ConstructSphere(std::uint32_t dimension, float x, float y, float z, float radius);
  static Colshape* ConstructTube(std::uint32_t dimension, float x, float y, float z, float height, float radius);
  static Colshape* ConstructCircle(std::uint32_t dimension, float x, float y, float radius);
  static Colshape* ConstructCuboid(std::uint32_t dimension, float x, float y, float z, float width, float depth,
                                   float height);
  static Colshape* ConstructRectangle(std::uint32_t dimension, float x, float y, float width, float height);

  // --- zavo::IColshape ---
  bool IsPointWithin(const zavo::_vector3<float>& point) const override { return shape_.Contains(point); }
  std::uint8_t GetShapeType() const override { return shape_.GetCode(); }

  const ColshapeShape& GetShape() const { return shape_; }
  // The name scripts see: "sphere" ... "rectangle", empty for another code.
  static std::string_view ShapeTypeName(std::uint8_t code);
  // Join-snapshot record, cached: the create fields, then the variables block.
  void WriteSnapshot(RakNet::BitStream& out);

 private:
  void WriteCreateFields(RakNet::BitStream& out) const;

  ColshapeShape shape_;
};

}  // namespace qor
