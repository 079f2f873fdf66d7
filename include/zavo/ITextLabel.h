#pragma once
// A text label: a text drawn in the world at a position, with a colour, a
// font, a draw distance and a line-of-sight flag.
//
// The declaration order is the slot order of the plug-in ABI (the entity's 21
// operations, then these): never reorder, insert or remove an operation.
// Main thread only.

#include <cstdint>
#include <string>

#include "zavo/Entity.h"

namespace zavo {

class ITextLabel : public qor::Entity {
 public:
  // Packed r | g << 8 | b << 16 | a << 24.
  virtual std::uint32_t GetColor() const = 0;
  virtual void SetColor(std::uint32_t color) = 0;
  virtual const std::string& GetText() const = 0;
  virtual void SetText(const std::string& text) = 0;
  // Whether the text is drawn only in line of sight.
  virtual bool GetLos() const = 0;
  virtual void SetLos(bool los) = 0;
  virtual float GetDrawDistance() const = 0;
  virtual void SetDrawDistance(float distance) = 0;
  virtual std::uint8_t GetFont() const = 0;
  virtual void SetFont(std::uint8_t font) = 0;

 protected:
  using qor::Entity::Entity;
  ~ITextLabel() = default;
};

}  // namespace zavo
