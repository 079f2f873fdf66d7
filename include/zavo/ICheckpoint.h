#pragma once
// A checkpoint: a drawn marking of a type (the entity's model) at a position,
// pointing at a direction (the next point), with a colour and a radius; it
// can be shown to or hidden from chosen players. Players entering and leaving
// it raise the checkpoint events.
//
// The declaration order is the slot order of the plug-in ABI (the entity's 21
// operations, then these): never reorder, insert or remove an operation.
// Main thread only.

#include <cstdint>
#include <vector>

#include "zavo/Entity.h"
#include "zavo/Forward.h"
#include "zavo/Types.h"

namespace zavo {

class ICheckpoint : public qor::Entity {
 public:
  virtual rgba_t GetColor() const = 0;
  virtual void SetColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) = 0;
  virtual const _vector3<float>& GetDirection() const = 0;
  virtual void SetDirection(const _vector3<float>& direction) = 0;
  virtual float GetRadius() const = 0;
  virtual void SetRadius(float radius) = 0;
  virtual bool IsVisible() const = 0;
  // To every player.
  virtual void SetVisible(bool visible) = 0;
  // An empty list means every player; a list of maxplayers entries or more
  // reaches nobody. Nothing is kept in the checkpoint.
  virtual void ShowFor(const std::vector<IPlayer*>& players) = 0;
  virtual void HideFor(const std::vector<IPlayer*>& players) = 0;

 protected:
  using qor::Entity::Entity;
  ~ICheckpoint() = default;
};

}  // namespace zavo
