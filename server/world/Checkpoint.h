#pragma once
// Checkpoints: drawn markings that players drive or run through; the sync
// layer raises the checkpoint events when clients report entering and
// leaving them. The type is kept in the entity's model; only its low 8 bits
// are sent.

#include <cstdint>
#include <vector>

#include "zavo/ICheckpoint.h"
#include "zavo/Types.h"

namespace RakNet {
class BitStream;
}

namespace qor {

class Checkpoint final : public zavo::ICheckpoint {
 public:
  static constexpr entity_t kEntityKind = entity_t::Checkpoint;

  // colour packed r | g << 8 | b << 16 | a << 24.
  Checkpoint(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& direction,
             std::uint32_t color, std::uint8_t visible, float radius, std::uint32_t dimension);
  ~Checkpoint() = default;

  // --- zavo::ICheckpoint ---
  zavo::rgba_t GetColor() const override { return color_; }
  void SetColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override;
  const _vector3<float>& GetDirection() const override { return direction_; }
  void SetDirection(const _vector3<float>& direction) override;
  float GetRadius() const override { return radius_; }
  void SetRadius(float radius) override;
  bool IsVisible() const override { return visible_ != 0; }
  void SetVisible(bool visible) override;
  void ShowFor(const std::vector<zavo::IPlayer*>& players) override;
  void HideFor(const std::vector<zavo::IPlayer*>& players) override;

  // Join-snapshot record: the create fields with the visibility always as one
  // bit, then the variables block right after that bit.
  void WriteSnapshot(RakNet::BitStream& out) const;

 private:
  // Up to the colour: what the create message and the snapshot share.
  void WriteFieldsBeforeVisibility(RakNet::BitStream& out) const;

  _vector3<float> direction_;
  float radius_ = 0.0f;
  zavo::rgba_t color_;
  std::uint8_t visible_ = 0;
};

}  // namespace qor
