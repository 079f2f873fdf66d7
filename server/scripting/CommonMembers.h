#pragma once
// The members every entity class carries its own copy of (identity,
// dimension, position, rotation, model, alpha, velocity, shared variables,
// destroy), and the dummy entity's type. Each is a thin call of the entity;
// the entity stores the value and tells the clients.

#include <v8.h>

#include <cstdint>
#include <string_view>

#include "server/scripting/ScriptMembers.h"

namespace qor {
class DummyEntity;
class Player;
}  // namespace qor

namespace js::common {

void Destroy(qor::Entity& entity);
// From the effective position (a seated player's is his vehicle's), in
// 32-bit floats.
float Dist(qor::Entity& entity, const Vector& to);
float DistSquared(qor::Entity& entity, const Vector& to);
std::uint16_t Id(qor::Entity& entity);
std::uint32_t Dimension(qor::Entity& entity);
void SetDimension(qor::Entity& entity, std::uint32_t dimension);
std::string_view Type(qor::Entity& entity);
std::uint8_t TypeInt(qor::Entity& entity);
// Writes x, y, z as floats at bytes 0, 4 and 8 of the shared buffer (a
// player his effective position); nothing when no buffer of 12 bytes is
// installed.
void GetPosition(qor::Entity& entity, const v8::FunctionCallbackInfo<v8::Value>& info);
Vector GetPositionSlow(qor::Entity& entity);
void SetPosition(qor::Entity& entity, const Vector& position);
Vector Rotation(qor::Entity& entity);
void SetRotation(qor::Entity& entity, const Vector& rotation);
std::uint32_t Model(qor::Entity& entity);
void SetModel(qor::Entity& entity, ModelValue model);
void SetPlayerModel(qor::Player& player, ModelValue model);
std::uint8_t Alpha(qor::Entity& entity);
void SetAlpha(qor::Entity& entity, std::uint8_t alpha);
Vector Velocity(qor::Entity& entity);

// Variables: getVariable(key); _setVariable([key, code, value, ...]) or
// _setVariable(key, value, code); any other form does nothing.
void GetVariable(qor::Entity& entity, const v8::FunctionCallbackInfo<v8::Value>& info);
void SetVariable(qor::Entity& entity, const v8::FunctionCallbackInfo<v8::Value>& info);
// The player's own variables, seen only by him; the same forms.
void GetOwnVariable(qor::Player& player, const v8::FunctionCallbackInfo<v8::Value>& info);
void SetOwnVariable(qor::Player& player, const v8::FunctionCallbackInfo<v8::Value>& info);

std::int32_t DummyType(qor::DummyEntity& dummy);
void SetDummyType(qor::DummyEntity& dummy, std::int32_t type);

}  // namespace js::common
