#pragma once
// The members of blips beyond the common ones: the route players are asked
// to show, and the blip's own look.

#include <v8.h>

#include <cstdint>
#include <string>

#include "server/scripting/ScriptMembers.h"

namespace js::blip {

// routeFor(target, colour, scale): exactly three arguments, else nothing.
// The target (ScriptTargets.h; null is every player) is read first, then the
// colour (ToUint32, low byte) and the scale (ToNumber, as a float).
void RouteFor(qor::Blip& blip, const v8::FunctionCallbackInfo<v8::Value>& info);
// unrouteFor(target): exactly one argument, else nothing.
void UnrouteFor(qor::Blip& blip, const v8::FunctionCallbackInfo<v8::Value>& info);

float DrawDistance(qor::Blip& blip);
void SetDrawDistance(qor::Blip& blip, float distance);
bool ShortRange(qor::Blip& blip);
void SetShortRange(qor::Blip& blip, bool shortRange);
// The blip's own 16-bit angle; an assignment sets the entity rotation and
// leaves the angle as it is.
std::int16_t RotationAngle(qor::Blip& blip);
std::uint8_t Color(qor::Blip& blip);
void SetColor(qor::Blip& blip, std::uint8_t color);
const std::string& Name(qor::Blip& blip);
void SetName(qor::Blip& blip, const std::string& name);
float Scale(qor::Blip& blip);
void SetScale(qor::Blip& blip, float scale);

}  // namespace js::blip
