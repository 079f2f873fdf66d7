#pragma once
// The members of vehicles beyond the common ones: colours, modifications,
// extras and neon, occupants and controller, trailers, streaming, the state
// switches, what the driver reports, and repair, explode and spawn.

#include <v8.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/scripting/ScriptMembers.h"

namespace js::vehicle {

void Repair(qor::Vehicle& vehicle);
void Explode(qor::Vehicle& vehicle);
void Spawn(qor::Vehicle& vehicle, const Vector& position, float heading);

qor::Vehicle* Trailer(qor::Vehicle& vehicle);
qor::Vehicle* TraileredBy(qor::Vehicle& vehicle);
qor::Player* Controller(qor::Vehicle& vehicle);
// A controller sitting in the vehicle is not replaced from a script.
void SetController(qor::Vehicle& vehicle, qor::Player* player);
bool IsStreamed(qor::Vehicle& vehicle, qor::Player* player);
std::vector<qor::Player*> StreamedPlayers(qor::Vehicle& vehicle);

// The colour setters read their arguments themselves: each must be an
// integer from 0 to 2^32 - 1 (its low byte is kept), else nothing is set;
// the cached create record goes stale in every case.
void SetColor(qor::Vehicle& vehicle, const v8::FunctionCallbackInfo<v8::Value>& info);
void SetColorRGB(qor::Vehicle& vehicle, const v8::FunctionCallbackInfo<v8::Value>& info);
void SetPaint(qor::Vehicle& vehicle, const v8::FunctionCallbackInfo<v8::Value>& info);
std::uint8_t GetColor(qor::Vehicle& vehicle, std::uint8_t index);
std::uint8_t GetPaint(qor::Vehicle& vehicle, std::uint8_t index);
// getColorRGB(index): undefined without arguments; [r, g, b] of custom
// colour 0 or 1; null otherwise.
void GetColorRGB(qor::Vehicle& vehicle, const v8::FunctionCallbackInfo<v8::Value>& info);

qor::Player* GetOccupant(qor::Vehicle& vehicle, std::uint8_t seat);
void SetOccupant(qor::Vehicle& vehicle, std::uint8_t seat, qor::Player* player);
std::vector<qor::Player*> GetOccupants(qor::Vehicle& vehicle);

// The modification properties: the table entry of type kType (50 to 57).
template <std::uint8_t kType>
std::uint8_t Mod(qor::Vehicle& vehicle);
template <std::uint8_t kType>
void SetModOf(qor::Vehicle& vehicle, std::uint8_t index);
std::uint8_t GetMod(qor::Vehicle& vehicle, std::uint8_t type);
void SetMod(qor::Vehicle& vehicle, std::uint8_t type, std::uint8_t index);
bool GetExtra(qor::Vehicle& vehicle, std::uint8_t extra);
void SetExtra(qor::Vehicle& vehicle, std::uint8_t extra, bool on);
void SetNeonColor(qor::Vehicle& vehicle, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// [r, g, b], also while the neon is off; arguments are ignored.
void GetNeonColor(qor::Vehicle& vehicle, const v8::FunctionCallbackInfo<v8::Value>& info);
bool NeonEnabled(qor::Vehicle& vehicle);
void SetNeonEnabled(qor::Vehicle& vehicle, bool on);

zavo::quat_t Quaternion(qor::Vehicle& vehicle);
float Heading(qor::Vehicle& vehicle);

bool Siren(qor::Vehicle& vehicle);
void SetSiren(qor::Vehicle& vehicle, bool on);
bool Horn(qor::Vehicle& vehicle);
bool Engine(qor::Vehicle& vehicle);
void SetEngine(qor::Vehicle& vehicle, bool on);
bool Highbeams(qor::Vehicle& vehicle);
void SetHighbeams(qor::Vehicle& vehicle, bool on);
bool Lights(qor::Vehicle& vehicle);
void SetLights(qor::Vehicle& vehicle, bool on);
bool TaxiLights(qor::Vehicle& vehicle);
void SetTaxiLights(qor::Vehicle& vehicle, bool on);
bool RocketBoost(qor::Vehicle& vehicle);
bool Locked(qor::Vehicle& vehicle);
void SetLocked(qor::Vehicle& vehicle, bool locked);

float EngineHealth(qor::Vehicle& vehicle);
float BodyHealth(qor::Vehicle& vehicle);
float SteerAngle(qor::Vehicle& vehicle);
float GasPedal(qor::Vehicle& vehicle);
bool Brake(qor::Vehicle& vehicle);
float MovableState(qor::Vehicle& vehicle);
bool Dead(qor::Vehicle& vehicle);

const std::string& NumberPlate(qor::Vehicle& vehicle);
void SetNumberPlate(qor::Vehicle& vehicle, const std::string& plate);

}  // namespace js::vehicle
