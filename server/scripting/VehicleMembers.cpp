/*
 * Carries script calls on a vehicle over to qor::Vehicle, one free function per script member.
 * Most functions receive converted arguments and pass them straight on, so the rules about what a
 * vehicle accepts lie in the vehicle. The colour setters and the two getters that return an Array
 * take the raw call info instead, since they read a varying number of arguments or build the
 * result themselves. Nothing is stored here; all state is the vehicle's.
 */
#include "server/scripting/VehicleMembers.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "server/world/Vehicle.h"

namespace js::vehicle {

namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// The colour setters' arguments as numbers: a value that is not an unsigned
// 32-bit integer arrives as NaN, which the vehicle refuses. Counts above the
// longest form (six) arrive as seven, which every form refuses too.
template <class Set>
void WithColorArguments(const Info& info, Set&& set) {
  // Seven slots are one more than the longest form: a call with nine arguments is cut to seven, so
  // it still has a refused count and the array is not overrun. The span given to `set` covers only
  // the arguments passed and points into this local array, so it must not be kept after the call.
  std::array<double, 7> values{};
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(info.Length()), values.size());
  for (std::size_t i = 0; i < count; ++i) {
    v8::Local<v8::Value> v = info[static_cast<int>(i)];
    // The type test must come first because As converts nothing. For (10, -1, 2.5) the vehicle
    // gets 10, NaN, NaN: refused values keep their places, so the count stays 3. A double holds
    // every 32-bit integer exactly.
    values[i] = v->IsUint32() ? v.As<v8::Uint32>()->Value() : std::numeric_limits<double>::quiet_NaN();
  }
  set(std::span<const double>(values.data(), count));
}

// Makes a new Array on each call, so a script that writes into the result changes only its own
// copy.
v8::Local<v8::Array> Bytes3(v8::Isolate* isolate, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  v8::Local<v8::Value> parts[] = {v8::Integer::New(isolate, a), v8::Integer::New(isolate, b),
                                  v8::Integer::New(isolate, c)};
  return v8::Array::New(isolate, parts, 3);
}

}  // namespace

void Repair(qor::Vehicle& vehicle) { vehicle.Repair(); }
void Explode(qor::Vehicle& vehicle) { vehicle.Explode(); }
void Spawn(qor::Vehicle& vehicle, const Vector& position, float heading) { vehicle.Spawn(position, heading); }

qor::Vehicle* Trailer(qor::Vehicle& vehicle) { return vehicle.ScriptGetTrailer(); }
qor::Vehicle* TraileredBy(qor::Vehicle& vehicle) { return vehicle.GetTower(); }
qor::Player* Controller(qor::Vehicle& vehicle) { return vehicle.GetController(); }
void SetController(qor::Vehicle& vehicle, qor::Player* player) { vehicle.ScriptSetController(player); }
bool IsStreamed(qor::Vehicle& vehicle, qor::Player* player) { return vehicle.ScriptIsStreamed(player); }

std::vector<qor::Player*> StreamedPlayers(qor::Vehicle& vehicle) {
  std::vector<qor::Player*> players;
  // The cast is unchecked: it is valid only while each IPlayer the vehicle lists is a qor::Player.
  for (zavo::IPlayer* player : vehicle.ScriptGetStreamedPlayers()) players.push_back(static_cast<qor::Player*>(player));
  return players;
}

void SetColor(qor::Vehicle& vehicle, const Info& info) {
  WithColorArguments(info, [&](std::span<const double> args) { vehicle.ScriptSetColor(args); });
}

void SetColorRGB(qor::Vehicle& vehicle, const Info& info) {
  WithColorArguments(info, [&](std::span<const double> args) { vehicle.ScriptSetColorRGB(args); });
}

void SetPaint(qor::Vehicle& vehicle, const Info& info) {
  WithColorArguments(info, [&](std::span<const double> args) { vehicle.ScriptSetPaint(args); });
}

std::uint8_t GetColor(qor::Vehicle& vehicle, std::uint8_t index) { return vehicle.GetColor(index); }
std::uint8_t GetPaint(qor::Vehicle& vehicle, std::uint8_t index) { return vehicle.GetPaint(index); }

void GetColorRGB(qor::Vehicle& vehicle, const Info& info) {
  // Tested before the conversion, because a missing info[0] reads as undefined, which ToUint8
  // would refuse with an exception.
  if (info.Length() == 0) return;  // undefined
  v8::Isolate* isolate = info.GetIsolate();
  // Anything but a Number throws here instead of giving null. Only the low 8 bits are kept, so
  // index 257 is looked up as 1.
  const std::optional<std::array<std::uint8_t, 3>> rgb = vehicle.ScriptGetColorRGB(ToUint8(info[0]));
  if (!rgb) {
    info.GetReturnValue().SetNull();
    return;
  }
  info.GetReturnValue().Set(Bytes3(isolate, (*rgb)[0], (*rgb)[1], (*rgb)[2]));
}

qor::Player* GetOccupant(qor::Vehicle& vehicle, std::uint8_t seat) { return vehicle.ScriptGetOccupant(seat); }
void SetOccupant(qor::Vehicle& vehicle, std::uint8_t seat, qor::Player* player) {
  vehicle.ScriptSetOccupant(seat, player);
}
std::vector<qor::Player*> GetOccupants(qor::Vehicle& vehicle) { return vehicle.ScriptGetOccupants(); }

// The template bodies are in this source file, so other files can link only to the instantiations
// listed below. A further type needs its own ZAVO_VEHICLE_MOD line, or its users fail to link.
template <std::uint8_t kType>
std::uint8_t Mod(qor::Vehicle& vehicle) {
  return vehicle.GetMod(kType);
}
template <std::uint8_t kType>
void SetModOf(qor::Vehicle& vehicle, std::uint8_t index) {
  vehicle.SetMod(kType, index);
}
// livery, wheelColor, wheelType, numberPlateType, pearlescentColor,
// windowTint, dashboardColor, trimColor.
#define ZAVO_VEHICLE_MOD(type)                                         \
  template std::uint8_t Mod<type>(qor::Vehicle&);                      \
  template void SetModOf<type>(qor::Vehicle&, std::uint8_t)
ZAVO_VEHICLE_MOD(50);
ZAVO_VEHICLE_MOD(51);
ZAVO_VEHICLE_MOD(52);
ZAVO_VEHICLE_MOD(53);
ZAVO_VEHICLE_MOD(54);
ZAVO_VEHICLE_MOD(55);
ZAVO_VEHICLE_MOD(56);
ZAVO_VEHICLE_MOD(57);
#undef ZAVO_VEHICLE_MOD

// Here the type is chosen at run time: GetMod(vehicle, 51) reads the same entry as Mod<51>.
std::uint8_t GetMod(qor::Vehicle& vehicle, std::uint8_t type) { return vehicle.GetMod(type); }
void SetMod(qor::Vehicle& vehicle, std::uint8_t type, std::uint8_t index) { vehicle.SetMod(type, index); }
bool GetExtra(qor::Vehicle& vehicle, std::uint8_t extra) { return vehicle.GetExtra(extra); }
void SetExtra(qor::Vehicle& vehicle, std::uint8_t extra, bool on) { vehicle.SetExtra(extra, on); }
void SetNeonColor(qor::Vehicle& vehicle, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  vehicle.SetNeonColor(r, g, b);
}

void GetNeonColor(qor::Vehicle& vehicle, const Info& info) {
  // The colour's fourth component is left out of the result.
  const zavo::rgba_t color = vehicle.GetNeonColor();
  info.GetReturnValue().Set(Bytes3(info.GetIsolate(), color.r, color.g, color.b));
}

bool NeonEnabled(qor::Vehicle& vehicle) { return vehicle.GetNeonEnabled(); }
void SetNeonEnabled(qor::Vehicle& vehicle, bool on) { vehicle.SetNeonEnabled(on); }

zavo::quat_t Quaternion(qor::Vehicle& vehicle) { return vehicle.GetQuaternion(); }
float Heading(qor::Vehicle& vehicle) { return vehicle.GetHeading(); }

bool Siren(qor::Vehicle& vehicle) { return vehicle.GetSiren(); }
void SetSiren(qor::Vehicle& vehicle, bool on) { vehicle.SetSiren(on); }
bool Horn(qor::Vehicle& vehicle) { return vehicle.GetHorn(); }
bool Engine(qor::Vehicle& vehicle) { return vehicle.GetEngine(); }
void SetEngine(qor::Vehicle& vehicle, bool on) { vehicle.SetEngine(on); }
bool Highbeams(qor::Vehicle& vehicle) { return vehicle.GetHighbeams(); }
void SetHighbeams(qor::Vehicle& vehicle, bool on) { vehicle.SetHighbeams(on); }
bool Lights(qor::Vehicle& vehicle) { return vehicle.GetLights(); }
void SetLights(qor::Vehicle& vehicle, bool on) { vehicle.SetLights(on); }
bool TaxiLights(qor::Vehicle& vehicle) { return vehicle.GetTaxiLights(); }
void SetTaxiLights(qor::Vehicle& vehicle, bool on) { vehicle.SetTaxiLights(on); }
bool RocketBoost(qor::Vehicle& vehicle) { return vehicle.GetRocketBoost(); }
bool Locked(qor::Vehicle& vehicle) { return vehicle.GetLocked(); }
void SetLocked(qor::Vehicle& vehicle, bool locked) { vehicle.SetLocked(locked); }

float EngineHealth(qor::Vehicle& vehicle) { return vehicle.GetEngineHealth(); }
float BodyHealth(qor::Vehicle& vehicle) { return vehicle.GetBodyHealth(); }
float SteerAngle(qor::Vehicle& vehicle) { return vehicle.GetSteerAngle(); }
float GasPedal(qor::Vehicle& vehicle) { return vehicle.GetGasPedal(); }
// Any non-zero value reads as true; the amount itself does not reach the script.
bool Brake(qor::Vehicle& vehicle) { return vehicle.GetBrake() != 0; }
float MovableState(qor::Vehicle& vehicle) { return vehicle.GetMovableState(); }
bool Dead(qor::Vehicle& vehicle) { return vehicle.IsDead(); }

// No copy is made here: the caller gets a reference and must use it while the vehicle exists and
// before the plate is set again.
const std::string& NumberPlate(qor::Vehicle& vehicle) { return vehicle.GetNumberPlate(); }
void SetNumberPlate(qor::Vehicle& vehicle, const std::string& plate) { vehicle.SetNumberPlate(plate); }

}  // namespace js::vehicle
