#pragma once
// Markers: drawn markings turned by the entity rotation. The type is kept in
// the entity's model; only its low 8 bits are sent.

#include <cstdint>

#include "server/world/Marking.h"
#include "zavo/IMarker.h"

namespace RakNet {
class BitStream;
}

namespace qor {

// Visibility changes to all players keep their order; hidden from chosen
// players with nothing after the id.
using MarkerMarking = Marking<zavo::IMarker, RELIABLE_ORDERED, VisibilityTail::None>;

class Marker final : public MarkerMarking {
 public:
  static constexpr entity_t kEntityKind = entity_t::Marker;

  // Rotation in degrees; colour packed r | g << 8 | b << 16 | a << 24.
  Marker(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& rotation,
         const _vector3<float>& direction, std::uint32_t color, float scale, std::uint8_t visible,
         std::uint32_t dimension);
  ~Marker() = default;

  // --- zavo::IMarker (the rest is the marking's) ---
  float GetScale() const override { return scale_; }
  void SetScale(float scale) override;

  // Join-snapshot record: the create fields, then the variables block.
  void WriteSnapshot(RakNet::BitStream& out) const;

 private:
  void WriteCreateFields(RakNet::BitStream& out) const;

  float scale_ = 0.0f;
};

}  // namespace qor
