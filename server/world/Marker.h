#pragma once
// Markers: drawn markings turned by the entity rotation. The type is kept in
// the entity's model; only its low 8 bits are sent.

#include <cstdint>
#include <vector>

#include "zavo/IMarker.h"
#include "zavo/Types.h"

namespace RakNet {
class BitStream;
}

namespace qor {

class Marker final : public zavo::IMarker {
 public:
  static constexpr entity_t kEntityKind = entity_t::Marker;

  // Rotation in degrees; colour packed r | g << 8 | b << 16 | a << 24.
  Marker(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& rotation,
         const _vector3<float>& direction, std::uint32_t color, float scale, std::uint8_t visible,
         std::uint32_t dimension);
  ~Marker() = default;

  // --- zavo::IMarker ---
  zavo::rgba_t GetColor() const override { return color_; }
  void SetColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override;
  const _vector3<float>& GetDirection() const override { return direction_; }
  void SetDirection(const _vector3<float>& direction) override;
  float GetScale() const override { return scale_; }
  void SetScale(float scale) override;
  bool IsVisible() const override { return visible_ != 0; }
  void SetVisible(bool visible) override;
  void ShowFor(const std::vector<zavo::IPlayer*>& players) override;
  void HideFor(const std::vector<zavo::IPlayer*>& players) override;

  // Join-snapshot record: the create fields, then the variables block.
  void WriteSnapshot(RakNet::BitStream& out) const;

 private:
  void WriteCreateFields(RakNet::BitStream& out) const;

  _vector3<float> direction_;
  float scale_ = 0.0f;
  std::uint8_t visible_ = 0;
  zavo::rgba_t color_;
};

}  // namespace qor
