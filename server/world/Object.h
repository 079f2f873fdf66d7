#pragma once
// Objects: props placed in the world by scripts, plug-ins and map files.

#include <cstdint>

#include "zavo/IObject.h"

namespace RakNet {
class BitStream;
}

namespace qor {

class Object final : public zavo::IObject {
 public:
  static constexpr entity_t kEntityKind = entity_t::Object;

  // Rotation in degrees.
  Object(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation, std::uint8_t alpha,
         std::uint32_t dimension);
  ~Object() = default;

  // Join-snapshot record, cached: the create fields, then the variables block.
  void WriteSnapshot(RakNet::BitStream& out);

 private:
  void WriteCreateFields(RakNet::BitStream& out) const;
};

}  // namespace qor
