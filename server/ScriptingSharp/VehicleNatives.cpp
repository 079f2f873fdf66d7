// Natives of vehicles and peds: creation, vehicle state, colours, paint and
// mods, who sits in a seat, and the controlling player. A missing vehicle or
// ped gives the zero result (0xFFFF for an identifier, -1 for a seat).

#include "server/PluginManager.h"
#include "server/ScriptingSharp/ArgumentCells.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/world/Ped.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"
#include "zavo/IPool.h"

namespace bridge::natives {

namespace {

using qor::Vehicle;

// It serves both as the result for a missing vehicle and as the one for a vehicle with no trailer,
// so the caller cannot tell these two cases apart.
constexpr std::uint16_t kNone = 0xFFFF;
// A ped in a seat is told apart from a player by this offset on its identifier.
constexpr std::int32_t kPedSeatOffset = 100000;

// The half of a colour pair a primary flag names: 0 primary, 1 secondary.
constexpr std::uint8_t Half(Bool primary) { return ToBool(primary) ? 0 : 1; }

std::uint16_t IdOr(const zavo::IEntity* entity, std::uint16_t none) {
  return entity != nullptr ? entity->GetId() : none;
}

// Colours are packed with red in the lowest byte: 0x00332211 gives red 0x11, green 0x22 and blue
// 0x33. The top byte is ignored.
std::uint8_t Red(std::uint32_t color) { return static_cast<std::uint8_t>(color); }
std::uint8_t Green(std::uint32_t color) { return static_cast<std::uint8_t>(color >> 8); }
std::uint8_t Blue(std::uint32_t color) { return static_cast<std::uint8_t>(color >> 16); }

}  // namespace

// --- creation ---

std::uint16_t CreateVehicle(std::uint32_t model, const char* numberPlate, Byte alpha, std::uint32_t /*unused*/,
                            Byte primaryColor, Byte secondaryColor, Bool locked, Bool engineOn,
                            std::uint32_t dimension, float x, float y, float z, float heading) {
  return Shielded(std::uint16_t{0}, [&]() -> std::uint16_t {
    CheckMainThread("CreateVehicle");
    // The pool takes its arguments in another order than this native: the heading stands between
    // `locked` and `engineOn`, and the dimension comes last. The colours are not among them and
    // are set afterwards.
    zavo::IVehicle* created = qor::PluginManager::GetInstance()->GetVehiclePool().New(
        model, Vector{x, y, z}, TextOrEmpty(numberPlate), ToByte(alpha), ToBool(locked), heading,
        ToBool(engineOn), dimension);
    // A failed creation gives 0 and not kNone, the same value as the fallback passed to Shielded.
    if (created == nullptr) return 0;
    const std::uint16_t id = created->GetId();
    // With thread debugging on, a call from a wrong thread is reported a second time here.
    CheckMainThread("CreateVehicle");
    // The pool returns the interface, so the Vehicle itself is fetched by its identifier. If it is
    // not found, the colours are skipped and the identifier is still returned.
    if (Vehicle* vehicle = Find<Vehicle>(id)) vehicle->SetColor(ToByte(primaryColor), ToByte(secondaryColor));
    return id;
  });
}

std::uint16_t CreatePed(std::uint32_t model, Bool flag1, Bool flag2, Bool flag3, Bool flag4, std::uint32_t dimension,
                        float x, float y, float z, float heading) {
  return Shielded(std::uint16_t{0}, [&]() -> std::uint16_t {
    CheckMainThread("CreatePed");
    // The fourth flag is passed after the heading, apart from the other three, so the flags must
    // not be reordered by their numbers alone.
    zavo::IPed* ped = qor::PluginManager::GetInstance()->GetPedPool().New(
        model, Vector{x, y, z}, ToBool(flag1), ToBool(flag2), ToBool(flag3), heading, ToBool(flag4), dimension);
    return ped != nullptr ? ped->GetId() : 0;
  });
}

// --- vehicle state ---

void RepairVehicle(Id id) {
  WithKind<Vehicle>("RepairVehicle", id, [](Vehicle& v) { v.Repair(); });
}

void SpawnVehicle(Id id, float x, float y, float z, float heading) {
  WithKind<Vehicle>("SpawnVehicle", id, [&](Vehicle& v) { v.Spawn(Vector{x, y, z}, heading); });
}

void SetVehicleNumberPlate(Id id, const char* plate) {
  WithKind<Vehicle>("SetVehicleNumberPlate", id, [&](Vehicle& v) { v.SetNumberPlate(TextOrEmpty(plate)); });
}

// The pointer leads into the vehicle's string, which works only while GetNumberPlate returns a
// reference. It is good until the plate changes or the vehicle goes, so the caller has to copy the
// text at once.
const char* GetVehicleNumberPlate(Id id) {
  return WithKind<Vehicle>("GetVehicleNumberPlate", id, EmptyText(),
                           [](Vehicle& v) { return v.GetNumberPlate().c_str(); });
}

void SetVehicleLocked(Id id, Bool locked) {
  WithKind<Vehicle>("SetVehicleLocked", id, [&](Vehicle& v) { v.SetLocked(ToBool(locked)); });
}

bool GetVehicleLocked(Id id) {
  return WithKind<Vehicle>("GetVehicleLocked", id, false, [](Vehicle& v) { return v.GetLocked(); });
}

void SetVehicleCustomTires(Id id, Bool on) {
  WithKind<Vehicle>("SetVehicleCustomTires", id, [&](Vehicle& v) { v.SetCustomTires(ToBool(on)); });
}

bool GetVehicleCustomTires(Id id) {
  return WithKind<Vehicle>("GetVehicleCustomTires", id, false, [](Vehicle& v) { return v.GetCustomTires(); });
}

// Special lights are the vehicle's taxi lights; this setter and the getter below use the same
// state.
void SetVehicleSpecialLightStatus(Id id, Bool on) {
  WithKind<Vehicle>("SetVehicleSpecialLightStatus", id, [&](Vehicle& v) { v.SetTaxiLights(ToBool(on)); });
}

bool GetVehicleSpecialLightStatus(Id id) {
  return WithKind<Vehicle>("GetVehicleSpecialLightStatus", id, false, [](Vehicle& v) { return v.GetTaxiLights(); });
}

void SetVehicleSirenState(Id id, Bool on) {
  WithKind<Vehicle>("SetVehicleSirenState", id, [&](Vehicle& v) { v.SetSiren(ToBool(on)); });
}

bool GetVehicleSirenState(Id id) {
  return WithKind<Vehicle>("GetVehicleSirenState", id, false, [](Vehicle& v) { return v.GetSiren(); });
}

void SetVehicleEngineStatus(Id id, Bool on) {
  WithKind<Vehicle>("SetVehicleEngineStatus", id, [&](Vehicle& v) { v.SetEngine(ToBool(on)); });
}

bool GetVehicleEngineStatus(Id id) {
  return WithKind<Vehicle>("GetVehicleEngineStatus", id, false, [](Vehicle& v) { return v.GetEngine(); });
}

void SetVehicleNeonState(Id id, Bool on) {
  WithKind<Vehicle>("SetVehicleNeonState", id, [&](Vehicle& v) { v.SetNeonEnabled(ToBool(on)); });
}

bool GetVehicleNeonState(Id id) {
  return WithKind<Vehicle>("GetVehicleNeonState", id, false, [](Vehicle& v) { return v.GetNeonEnabled(); });
}

void SetVehicleNeonColor(Id id, std::uint32_t color) {
  WithKind<Vehicle>("SetVehicleNeonColor", id,
                    [&](Vehicle& v) { v.SetNeonColor(Red(color), Green(color), Blue(color)); });
}

std::uint32_t GetVehicleNeonColor(Id id) {
  // This packs the bytes the way the setter unpacks them: red 255, green 128 and blue 0 give
  // 0x000080FF. The alpha value of the colour is left out.
  return WithKind<Vehicle>("GetVehicleNeonColor", id, std::uint32_t{0}, [](Vehicle& v) {
    const zavo::rgba_t c = v.GetNeonColor();
    return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16;
  });
}

void SetVehicleExtra(Id id, Byte extra, Bool on) {
  WithKind<Vehicle>("SetVehicleExtra", id, [&](Vehicle& v) { v.SetExtra(ToByte(extra), ToBool(on)); });
}

bool GetVehicleExtra(Id id, Byte extra) {
  return WithKind<Vehicle>("GetVehicleExtra", id, false, [&](Vehicle& v) { return v.GetExtra(ToByte(extra)); });
}

float GetVehicleEngineHealth(Id id) {
  return WithKind<Vehicle>("GetVehicleEngineHealth", id, 0.0f, [](Vehicle& v) { return v.GetEngineHealth(); });
}

float GetVehicleBodyHealth(Id id) {
  return WithKind<Vehicle>("GetVehicleBodyHealth", id, 0.0f, [](Vehicle& v) { return v.GetBodyHealth(); });
}

// The vehicle has no health setter: the calls are accepted and change nothing.
void SetVehicleEngineHealth(Id id) {
  WithKind<Vehicle>("SetVehicleEngineHealth", id, [](Vehicle&) {});
}

void SetVehicleBodyHealth(Id id) {
  WithKind<Vehicle>("SetVehicleBodyHealth", id, [](Vehicle&) {});
}

std::uint16_t GetVehicleTrailer(Id id) {
  return WithKind<Vehicle>("GetVehicleTrailer", id, kNone, [](Vehicle& v) { return IdOr(v.GetTrailer(), kNone); });
}

std::uint16_t GetVehicleTraileredBy(Id id) {
  return WithKind<Vehicle>("GetVehicleTraileredBy", id, kNone,
                           [](Vehicle& v) { return IdOr(v.GetTraileredBy(), kNone); });
}

// The result is wider than an identifier and signed, to make room for -1 and for the ped offset.
std::int32_t GetVehiclePassengerAtSeat(Id id, Byte seat) {
  return WithKind<Vehicle>("GetVehiclePassengerAtSeat", id, std::int32_t{-1}, [&](Vehicle& v) -> std::int32_t {
    const qor::Entity* occupant = v.GetOccupantAt(ToByte(seat));
    if (occupant == nullptr) return -1;
    // Player 5 gives 5 and ped 5 gives 100005. A 16-bit identifier ends at 65535, below the
    // offset, so the two ranges cannot overlap.
    if (occupant->GetType() == qor::entity_t::Ped) return kPedSeatOffset + occupant->GetId();
    return occupant->GetId();
  });
}

// --- colours, paint and mods: changing one half keeps the other as the vehicle reports it ---

void SetVehicleColor(Id id, Bool primary, Byte color) {
  // The setter takes both halves at once, so the half that is not meant is read back first and
  // passed in again unchanged.
  WithKind<Vehicle>("SetVehicleColor", id, [&](Vehicle& v) {
    if (ToBool(primary)) {
      v.SetColor(ToByte(color), v.GetColor(1));
    } else {
      v.SetColor(v.GetColor(0), ToByte(color));
    }
  });
}

std::uint8_t GetVehicleColor(Id id, Bool primary) {
  return WithKind<Vehicle>("GetVehicleColor", id, std::uint8_t{0}, [&](Vehicle& v) { return v.GetColor(Half(primary)); });
}

void SetVehicleCustomColor(Id id, Bool primary, std::uint32_t color) {
  WithKind<Vehicle>("SetVehicleCustomColor", id, [&](Vehicle& v) {
    // The index is that of the other half, the reverse of Half(): changing the primary colour
    // keeps number 1. Setting primary to 0x0000FF while the secondary is 0x00FF00 ends in
    // SetCustomColor(255, 0, 0, 0, 255, 0).
    const std::uint32_t kept = v.GetCustomColor(ToBool(primary) ? 1 : 0);
    const std::uint32_t first = ToBool(primary) ? color : kept;
    const std::uint32_t second = ToBool(primary) ? kept : color;
    v.SetCustomColor(Red(first), Green(first), Blue(first), Red(second), Green(second), Blue(second));
  });
}

std::uint32_t GetVehicleCustomColor(Id id, Bool primary) {
  // The mask leaves only the three colour bytes, so 0xFF332211 comes back as 0x332211.
  return WithKind<Vehicle>("GetVehicleCustomColor", id, std::uint32_t{0},
                           [&](Vehicle& v) { return v.GetCustomColor(Half(primary)) & 0xFFFFFF; });
}

void SetVehiclePaint(Id id, Bool primary, std::uint32_t paint) {
  WithKind<Vehicle>("SetVehiclePaint", id, [&](Vehicle& v) {
    // Red and Green serve here only to pick bytes: the lowest is the paint and the next the
    // colour. 0x0502 means paint 2 and colour 5, and the upper 16 bits are ignored. Both pairs
    // have the order (paint, colour), which `kept` has to follow too.
    const std::pair<std::uint8_t, std::uint8_t> fresh{Red(paint), Green(paint)};
    const std::uint8_t keptHalf = ToBool(primary) ? 1 : 0;
    const std::pair<std::uint8_t, std::uint8_t> kept{v.GetPaint(keptHalf), v.GetColor(keptHalf)};
    if (ToBool(primary)) {
      v.SetPaint(fresh, kept);
    } else {
      v.SetPaint(kept, fresh);
    }
  });
}

std::uint32_t GetVehiclePaint(Id id, Bool primary) {
  return WithKind<Vehicle>("GetVehiclePaint", id, std::uint32_t{0}, [&](Vehicle& v) {
    const std::uint8_t half = Half(primary);
    // The result carries the colour in the top byte and the paint in the one below, with the lower
    // 16 bits zero: colour 5 and paint 2 give 0x05020000. This is not the layout SetVehiclePaint
    // takes, so the value cannot be passed straight back.
    return std::uint32_t{v.GetColor(half)} << 24 | std::uint32_t{v.GetPaint(half)} << 16;
  });
}

void SetVehicleMod(Id id, std::int32_t type, Byte value) {
  WithKind<Vehicle>("SetVehicleMod", id, [&](Vehicle& v) {
    const std::uint8_t x = ToByte(value);
    // Types 50 to 57 are not mods of the vehicle but properties with setters of their own;
    // everything else goes to SetMod. The switch looks at the full number before it is cut to a
    // byte, so 306 does not match case 50 but reaches SetMod as 50.
    switch (type) {
      case 50: v.SetLivery(x); break;
      case 51: v.SetWheelColor(x); break;
      case 52: v.SetWheelType(x); break;
      case 53: v.SetNumberPlateType(x); break;
      case 54: v.SetPearlescentColor(x); break;
      case 55: v.SetWindowTint(x); break;
      case 56: v.SetDashboardColor(x); break;
      case 57: v.SetTrimColor(x); break;
      default: v.SetMod(static_cast<std::uint8_t>(type), x); break;
    }
  });
}

std::uint8_t GetVehicleMod(Id id, std::int32_t type) {
  return WithKind<Vehicle>("GetVehicleMod", id, std::uint8_t{0}, [&](Vehicle& v) -> std::uint8_t {
    // The cases have to mirror those of SetVehicleMod one for one; a type added to only one of
    // them would be written in one place and read from another.
    switch (type) {
      case 50: return v.GetLivery();
      case 51: return v.GetWheelColor();
      case 52: return v.GetWheelType();
      case 53: return v.GetNumberPlateType();
      case 54: return v.GetPearlescentColor();
      case 55: return v.GetWindowTint();
      case 56: return v.GetDashboardColor();
      case 57: return v.GetTrimColor();
      default: return v.GetMod(static_cast<std::uint8_t>(type));
    }
  });
}

// --- control ---

std::uint16_t GetVehicleController(Id id) {
  // As with the trailer natives, kNone is the answer for a missing vehicle; otherwise the
  // vehicle's own controller identifier is passed on unchanged.
  return WithKind<Vehicle>("GetVehicleController", id, kNone, [](Vehicle& v) { return v.GetControllerId(); });
}

void SetVehicleController(Id id, Id player) {
  // The qualified name calls the Entity version directly, even if Vehicle declares or overrides a
  // SetController of its own. Dropping the qualifier could therefore select another method.
  WithKind<Vehicle>("SetVehicleController", id, [&](Vehicle& v) { v.qor::Entity::SetController(ToId(player), 0); });
}

std::uint16_t GetPedController(Id id) {
  return WithKind<qor::Ped>("GetPedController", id, kNone, [](qor::Ped& p) { return p.GetControllerId(); });
}

void SetPedController(Id id, Id player) {
  // It makes the same direct call to the Entity version as for vehicles, but the second argument
  // is 1 here and 0 there, so the two bodies are not interchangeable.
  WithKind<qor::Ped>("SetPedController", id, [&](qor::Ped& p) { p.qor::Entity::SetController(ToId(player), 1); });
}

}  // namespace bridge::natives
