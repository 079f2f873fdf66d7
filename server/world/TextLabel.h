/*
 * Declares a label whose getters answer from stored fields and whose setters are implemented to
 * update those fields and notify players. Snapshots reuse the create fields and append the label's
 * variables.
 */
#pragma once
// Text labels: texts drawn in the world.

#include <cstdint>
#include <string>

#include "zavo/ITextLabel.h"
#include "zavo/Types.h"

namespace RakNet {
// A forward declaration is enough, since the stream is only passed by reference here.
class BitStream;
}

namespace qor {

class TextLabel final : public zavo::ITextLabel {
 public:
  static constexpr entity_t kEntityKind = entity_t::TextLabel;

  // colour packed r | g << 8 | b << 16 | a << 24.
  TextLabel(const _vector3<float>& position, const std::string& text, std::uint32_t color, std::uint8_t font,
            std::uint8_t los, float drawDistance, std::uint32_t dimension);
  ~TextLabel() = default;

  // --- zavo::ITextLabel ---
  std::uint32_t GetColor() const override { return color_.Packed(); }
  void SetColor(std::uint32_t color) override;
  const std::string& GetText() const override { return text_; }
  void SetText(const std::string& text) override;
  bool GetLos() const override { return los_ != 0; }
  void SetLos(bool los) override;
  float GetDrawDistance() const override { return drawDistance_; }
  void SetDrawDistance(float distance) override;
  std::uint8_t GetFont() const override { return font_; }
  void SetFont(std::uint8_t font) override;

  // Join-snapshot record: the create fields, then the variables block.
  void WriteSnapshot(RakNet::BitStream& out) const;

 private:
  // Shared by the constructor's broadcast and WriteSnapshot, so it must write nothing that belongs
  // to just one of them.
  void WriteCreateFields(RakNet::BitStream& out) const;

  std::string text_;
  float drawDistance_ = 0.0f;
  std::uint8_t font_ = 0;
  // Any nonzero byte reads as true in GetLos.
  std::uint8_t los_ = 0;
  zavo::rgba_t color_;
};

}  // namespace qor
