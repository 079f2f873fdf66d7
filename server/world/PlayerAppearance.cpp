// Clothes, props, the freemode face and decorations. The getters read the
// stored values; the setters land with the appearance feature.

#include "server/world/Player.h"

namespace qor {

const zavo::clothData_t& Player::GetClothes(std::uint8_t component) const {
  return clothes_[component < clothes_.size() ? component : 0];
}

const zavo::propData_t& Player::GetProp(std::uint8_t prop) const { return props_[prop < props_.size() ? prop : 0]; }

// Lands with the appearance feature.
void Player::SetClothes(std::uint8_t, zavo::clothData_t) {}
// Lands with the appearance feature.
void Player::SetMultipleClothes(const zavo::ClothesRecords&) {}
// Lands with the appearance feature.
void Player::SetProp(std::uint8_t, zavo::propData_t) {}
// Lands with the appearance feature.
void Player::SetMultipleProps(const zavo::PropRecords&) {}
// Lands with the appearance feature.
void Player::SetCustomization(bool, const zavo::headBlend_t&, std::uint8_t, std::uint8_t, std::uint8_t,
                              const std::vector<float>&, const std::map<std::uint8_t, zavo::headOverlay_t>&,
                              const std::vector<zavo::decoration_t>&) {}

bool Player::HasDecoration(std::uint32_t collection, std::uint32_t overlay) const {
  for (const zavo::decoration_t& d : decorations_) {
    if (d.collection == collection && d.overlay == overlay) return true;
  }
  return false;
}

// Lands with the appearance feature.
void Player::RemoveDecoration(std::uint32_t, std::uint32_t) {}
// Lands with the appearance feature.
void Player::SetDecoration(std::uint32_t, std::uint32_t) {}
// Lands with the appearance feature.
void Player::SetDecorations(const std::vector<zavo::decoration_t>&) {}
// Lands with the appearance feature.
void Player::ClearDecorations() {}

std::uint8_t Player::GetEyeColor() const { return eyeColor_; }
// Lands with the appearance feature.
void Player::SetEyeColor(std::uint8_t) {}
std::uint8_t Player::GetHairColor() const { return hairColor_; }
std::uint8_t Player::GetHairHighlightColor() const { return highlightColor_; }
// Lands with the appearance feature.
void Player::SetHairColor(std::uint8_t, std::uint8_t) {}

float Player::GetFaceFeature(std::uint8_t index) const {
  if (index >= faceFeatures_.size() || !customizable_) return 0.0f;
  return static_cast<float>(faceFeatures_[index]) / 32767.0f;
}

// Lands with the appearance feature.
void Player::SetFaceFeature(std::uint8_t, float) {}
// Lands with the appearance feature.
void Player::SetHeadBlend(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, float,
                          float, float) {}
// Lands with the appearance feature.
void Player::UpdateHeadBlend(float, float, float) {}

std::uint32_t Player::GetHeadBlendPaletteColor(int index) const {
  if (index < 0 || index >= static_cast<int>(paletteColors_.size()) || !customizable_) return 0;
  const auto& c = paletteColors_[static_cast<std::size_t>(index)];
  return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16;
}

// Lands with the appearance feature.
void Player::SetHeadBlendPaletteColor(std::uint32_t, int) {}
// Lands with the appearance feature.
void Player::RemoveHeadBlendPaletteColor(int) {}

zavo::headOverlay_t Player::GetHeadOverlay(std::uint8_t overlay) const {
  if (overlay >= headOverlays_.size()) return zavo::headOverlay_t{0, 0.0f, 0, 0};
  const StoredOverlay& o = headOverlays_[overlay];
  return zavo::headOverlay_t{o.value, static_cast<float>(o.opacity) / 65535.0f, o.color, o.secondaryColor};
}

// Lands with the appearance feature.
void Player::SetHeadOverlay(std::uint8_t, zavo::headOverlay_t) {}

}  // namespace qor
