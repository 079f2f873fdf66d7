#pragma once
// The members of checkpoints and markers, which are built alike: colour,
// size, direction, visibility for everyone and showing or hiding for chosen
// players. Each is declared for both kinds (Checkpoint, Marker).

#include <v8.h>

#include <cstdint>

#include "server/scripting/ScriptMembers.h"

namespace js::marking {

// [r, g, b, a]; arguments are ignored.
template <class T>
void GetColor(T& entity, const v8::FunctionCallbackInfo<v8::Value>& info);
template <class T>
void SetColor(T& entity, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
// One argument: a player or an Array of players (see ScriptTargets.h);
// any other form sends nothing. The entity's own flag stays.
template <class T>
void ShowFor(T& entity, const v8::FunctionCallbackInfo<v8::Value>& info);
template <class T>
void HideFor(T& entity, const v8::FunctionCallbackInfo<v8::Value>& info);
template <class T>
Vector Direction(T& entity);
template <class T>
void SetDirection(T& entity, const Vector& direction);
template <class T>
bool Visible(T& entity);
template <class T>
void SetVisible(T& entity, bool visible);

// The size: a checkpoint's radius, a marker's scale.
float Radius(qor::Checkpoint& checkpoint);
void SetRadius(qor::Checkpoint& checkpoint, float radius);
float Scale(qor::Marker& marker);
void SetScale(qor::Marker& marker, float scale);

}  // namespace js::marking
