#pragma once
// A blip: a sprite on the players' maps. Its sprite is the entity's model.
//
// Like every kind's interface, IBlip extends the entity base directly, so a
// plug-in that checks GetType() may cast an IEntity* to IBlip*. The
// declaration order is the slot order of the plug-in ABI (the entity's 21
// operations, then these): never reorder, insert or remove an operation.
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "zavo/Entity.h"
#include "zavo/Forward.h"

namespace zavo {

class IBlip : public qor::Entity {
 public:
  virtual float GetDrawDistance() const = 0;
  virtual void SetDrawDistance(float distance) = 0;
  virtual std::int16_t GetRotationAngle() const = 0;
  virtual void SetRotationAngle(std::int16_t angle) = 0;
  virtual bool GetShortRange() const = 0;
  virtual void SetShortRange(bool shortRange) = 0;
  // Asks players to show a GPS route to the blip: an empty list means every
  // player, a list of maxplayers entries or more reaches nobody. Nothing is
  // kept in the blip.
  virtual void RouteFor(const std::vector<IPlayer*>& players, std::uint8_t color, float scale) = 0;
  // Drops the route, with the same rule for the list.
  virtual void UnrouteFor(const std::vector<IPlayer*>& players) = 0;
  virtual std::uint8_t GetColor() const = 0;
  virtual void SetColor(std::uint8_t color) = 0;
  virtual float GetScale() const = 0;
  virtual void SetScale(float scale) = 0;
  virtual const std::string& GetName() const = 0;
  virtual void SetName(const std::string& name) = 0;

 protected:
  using qor::Entity::Entity;
  ~IBlip() = default;
};

}  // namespace zavo
