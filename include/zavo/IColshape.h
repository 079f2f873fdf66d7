#pragma once
// A colshape: an invisible sphere, tube, circle, cuboid or rectangle. Clients
// report players entering and leaving it, which raises the colshape events;
// the server answers point tests. Its entity position stays (0, 0, 0): only
// the shape places it.
//
// The declaration order is the slot order of the plug-in ABI (the entity's 21
// operations, then these): never reorder, insert or remove an operation.
// Main thread only.

#include <cstdint>

#include "zavo/Entity.h"
#include "zavo/Types.h"

namespace zavo {

class IColshape : public qor::Entity {
 public:
  // Spheres, tubes and circles exclude their boundary; cuboids and
  // rectangles include their faces (a rectangle ignores z).
  virtual bool IsPointWithin(const _vector3<float>& point) const = 0;
  // 0 sphere, 1 tube, 2 circle, 3 polygon, 4 cuboid, 5 rectangle.
  virtual std::uint8_t GetShapeType() const = 0;

 protected:
  using qor::Entity::Entity;
  ~IColshape() = default;
};

}  // namespace zavo
