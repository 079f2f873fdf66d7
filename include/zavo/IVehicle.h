#pragma once
// A vehicle: its look (number plate, colours, paint, neon, modifications,
// extras), its switches (siren, lights, engine ...), what its driver last
// reported (health, steering, brake, orientation), its occupants and the
// trailers it tows.
//
// Like every kind's interface, IVehicle extends the entity base directly, so a
// plug-in that checks GetType() may cast an IEntity* to IVehicle*. The
// declaration order is the slot order of the plug-in ABI (the entity's 21
// operations, then these): never reorder, insert or remove an operation, and
// never overload a name. Main thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zavo/Entity.h"
#include "zavo/Forward.h"
#include "zavo/Types.h"

namespace zavo {

class IVehicle : public qor::Entity {
 public:
  // Seats 0..15; seat 0 is the driver's.
  static constexpr std::uint8_t kSeats = 16;
  // Modification types 0..57; 50..57 are the livery, wheel colour, wheel
  // type, number plate type, pearlescent colour, window tint, dashboard
  // colour and trim colour. A value of 255 means "none".
  static constexpr std::uint8_t kModTypes = 58;
  static constexpr std::uint8_t kNoMod = 255;
  // Extras 0..14.
  static constexpr std::uint8_t kExtras = 15;
  // Colour modes: palette colours, custom RGB colours, paint.
  enum ColorMode : std::uint8_t { kPaletteColors = 0, kCustomColors = 1, kPaint = 2 };

  virtual bool GetSiren() const = 0;
  virtual void SetSiren(bool on) = 0;
  virtual bool GetHorn() const = 0;
  virtual bool GetHighbeams() const = 0;
  virtual void SetHighbeams(bool on) = 0;
  virtual bool GetLights() const = 0;
  virtual void SetLights(bool on) = 0;
  virtual bool GetEngine() const = 0;
  virtual void SetEngine(bool on) = 0;
  virtual bool GetTaxiLights() const = 0;
  virtual void SetTaxiLights(bool on) = 0;
  virtual bool GetRocketBoost() const = 0;
  virtual std::uint8_t GetBrake() const = 0;
  virtual float GetSteerAngle() const = 0;
  // Always 0: clients do not report it.
  virtual float GetGasPedal() const = 0;
  // 1000 until the driver reports a value.
  virtual float GetEngineHealth() const = 0;
  virtual float GetBodyHealth() const = 0;
  // The player or ped in a seat, or null (also for seats above 15).
  virtual IEntity* GetOccupant(std::uint8_t seat) const = 0;
  // Every occupant (players and peds), in seat order.
  virtual std::vector<IEntity*> GetOccupants() const = 0;
  // Null empties the seat; a player is asked to enter (his seat changes once
  // his client reports it); any other entity is ignored.
  virtual void SetOccupant(std::uint8_t seat, IEntity* occupant) = 0;
  virtual bool GetLocked() const = 0;
  virtual void SetLocked(bool locked) = 0;
  virtual bool GetCustomTires() const = 0;
  virtual void SetCustomTires(bool on) = 0;
  // True when the engine health is 0.
  virtual bool IsDead() const = 0;
  virtual void Explode() = 0;
  // Respawns the vehicle repaired at `position`, rotated to `heading`.
  virtual void Spawn(const _vector3<float>& position, float heading) = 0;
  // 0 for types above 57.
  virtual std::uint8_t GetMod(std::uint8_t type) const = 0;
  // 255 removes the modification; types above 57 are ignored.
  virtual void SetMod(std::uint8_t type, std::uint8_t value) = 0;
  virtual bool GetNeonEnabled() const = 0;
  // Switching neon on resets its colour to white.
  virtual void SetNeonEnabled(bool on) = 0;
  // Also switches neon on.
  virtual void SetNeonColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) = 0;
  // Red, green and blue; alpha is always 255.
  virtual rgba_t GetNeonColor() const = 0;
  virtual void Repair() = 0;
  // r | g << 8 | b << 16 of colour 0 (primary) or 1 (secondary) while the
  // vehicle has custom colours, else 0xFFFFFF.
  virtual std::uint32_t GetCustomColor(std::uint8_t index) const = 0;
  // Palette colour 0 or 1; 0 while the vehicle has custom colours.
  virtual std::uint8_t GetColor(std::uint8_t index) const = 0;
  // Paint byte 0 or 1; 0 while the vehicle has custom colours.
  virtual std::uint8_t GetPaint(std::uint8_t index) const = 0;
  virtual void SetCustomColor(std::uint8_t primaryR, std::uint8_t primaryG, std::uint8_t primaryB,
                              std::uint8_t secondaryR, std::uint8_t secondaryG, std::uint8_t secondaryB) = 0;
  virtual void SetColor(std::uint8_t primary, std::uint8_t secondary) = 0;
  virtual void SetPaint(std::pair<std::uint8_t, std::uint8_t> primary,
                        std::pair<std::uint8_t, std::uint8_t> secondary) = 0;
  virtual std::uint8_t GetColorMode() const = 0;
  virtual const std::string& GetNumberPlate() const = 0;
  virtual void SetNumberPlate(const std::string& plate) = 0;
  // Whether the player's client currently has the vehicle streamed in.
  virtual bool IsStreamed(IPlayer* player) const = 0;
  virtual std::vector<IPlayer*> GetStreamedPlayers() const = 0;
  virtual std::uint8_t GetLivery() const = 0;
  virtual void SetLivery(std::uint8_t value) = 0;
  virtual std::uint8_t GetWheelColor() const = 0;
  virtual void SetWheelColor(std::uint8_t value) = 0;
  virtual std::uint8_t GetWheelType() const = 0;
  virtual void SetWheelType(std::uint8_t value) = 0;
  virtual std::uint8_t GetNumberPlateType() const = 0;
  virtual void SetNumberPlateType(std::uint8_t value) = 0;
  virtual std::uint8_t GetPearlescentColor() const = 0;
  virtual void SetPearlescentColor(std::uint8_t value) = 0;
  virtual std::uint8_t GetWindowTint() const = 0;
  virtual void SetWindowTint(std::uint8_t value) = 0;
  virtual std::uint8_t GetDashboardColor() const = 0;
  virtual void SetDashboardColor(std::uint8_t value) = 0;
  virtual std::uint8_t GetTrimColor() const = 0;
  virtual void SetTrimColor(std::uint8_t value) = 0;
  // Extras 0..14; others read false and are ignored.
  virtual bool GetExtra(std::uint8_t index) const = 0;
  virtual void SetExtra(std::uint8_t index, bool on) = 0;
  virtual float GetMovableState() const = 0;
  virtual const quat_t& GetQuaternion() const = 0;
  // Degrees.
  virtual float GetHeading() const = 0;
  // The vehicle this one hangs on as a trailer, or null.
  virtual IVehicle* GetTraileredBy() const = 0;
  // The first trailer this vehicle tows, or null.
  virtual IVehicle* GetTrailer() const = 0;
  // Every trailer it tows, in the order they were attached.
  virtual std::vector<IVehicle*> GetTrailers() const = 0;

 protected:
  using qor::Entity::Entity;
  ~IVehicle() = default;
};

}  // namespace zavo
