/*
 * Carries script reads, writes and calls over to the entity, turning script values into native
 * ones on the way. Most members are a single forwarded call. The variable members do more: keys
 * become hashes through KeyOf, and values become cells according to a wire code. Both setters
 * share SetVariables, which converts everything first and only then asks ReceiverAgain for the
 * object to write to. GetPosition hands over its result through the shared buffer, not as a return
 * value.
 */
#include "server/scripting/CommonMembers.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "server/scripting/ScriptArguments.h"
#include "server/scripting/SharedBuffer.h"
#include "server/world/DummyEntity.h"
#include "server/world/Player.h"

namespace js::common {

namespace {

using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Value;

// Both distance members use this, so they agree on which position counts. An offset of 3, 4, 12
// gives 9 + 16 + 144 = 169, so DistSquared returns 169 and Dist 13.
float SquaredDistance(const qor::Entity& entity, const Vector& to) {
  const Vector& from = entity.GetEffectivePosition();
  const float dx = from.x - to.x;
  const float dy = from.y - to.y;
  const float dz = from.z - to.z;
  return (dx * dx + dy * dy) + dz * dz;
}

// A key that yields no hash becomes 0, so all such keys name the same variable.
std::uint64_t KeyOf(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> key) {
  return qor::HashScriptKey(isolate, context, key).value_or(0);
}

// Keeps the low eight bits: 258 becomes 2.
std::uint8_t CodeOf(Local<v8::Context> context, Local<Value> code) {
  return static_cast<std::uint8_t>(ToUint32Of(context, code));
}

// The (key, value) pairs of an Array of flat triples key, code, value. A
// trailing triple without its value is left out: its value would be read as
// undefined and stored as a reference to player 0.
zavo::VariablePairs PairsOf(v8::Isolate* isolate, Local<v8::Context> context, Local<v8::Array> triples) {
  zavo::VariablePairs pairs;
  const std::uint32_t length = triples->Length();
  // Comparing at + 2 keeps the value's index inside the array: length 7 gives triples at 0 and 3,
  // and the lone element at 6 is skipped.
  for (std::uint32_t at = 0; at + 2 < length; at += 3) {
    const std::uint64_t hash = KeyOf(isolate, context, Checked(triples->Get(context, at)));
    const std::uint8_t wireCode = CodeOf(context, Checked(triples->Get(context, at + 1)));
    zavo::arg_t cell;
    qor::ConvertScriptArgument(isolate, context, Checked(triples->Get(context, at + 2)), wireCode, cell);
    pairs.emplace_back(hash, std::move(cell));
  }
  return pairs;
}

// The one-Array and the three-argument forms of both variable setters.
template <class T, class SetMany, class SetOne>
void SetVariables(T& self, const FunctionCallbackInfo<Value>& info, SetMany setMany, SetOne setOne) {
  v8::Isolate* isolate = info.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  // Taken before any conversion, since array reads and conversions can run script code that
  // destroys the entity. ReceiverAgain gets this count afterwards, so new conversions belong
  // between the two, and self must not be written to directly.
  const std::uint64_t untied = UnbindCount();
  if (info.Length() == 1) {
    if (!info[0]->IsArray()) return;
    // The whole array is converted before anything is stored, and the pairs keep their array
    // order, repeats included.
    const zavo::VariablePairs pairs = PairsOf(isolate, context, info[0].As<v8::Array>());
    setMany(ReceiverAgain(self, untied, info), pairs);
  } else if (info.Length() == 3) {
    const std::uint64_t key = KeyOf(isolate, context, info[0]);
    // The code comes last in this form but second in a triple: (key, value, 4) matches [key, 4,
    // value]. It is read before the value because the value's conversion needs it.
    const std::uint8_t code = CodeOf(context, info[2]);
    zavo::arg_t cell;
    qor::ConvertScriptArgument(isolate, context, info[1], code, cell);
    setOne(ReceiverAgain(self, untied, info), key, cell);
  }
}

}  // namespace

void Destroy(qor::Entity& entity) { entity.DestroyEntity(); }

float Dist(qor::Entity& entity, const Vector& to) { return std::sqrt(SquaredDistance(entity, to)); }

float DistSquared(qor::Entity& entity, const Vector& to) { return SquaredDistance(entity, to); }

std::uint16_t Id(qor::Entity& entity) { return entity.GetId(); }

std::uint32_t Dimension(qor::Entity& entity) { return entity.GetDimension(); }

void SetDimension(qor::Entity& entity, std::uint32_t dimension) { entity.SetDimension(dimension); }

std::string_view Type(qor::Entity& entity) { return entity.GetTypeName(); }

std::uint8_t TypeInt(qor::Entity& entity) { return static_cast<std::uint8_t>(entity.GetType()); }

void GetPosition(qor::Entity& entity, const FunctionCallbackInfo<Value>&) {
  const Vector& position =
      entity.GetType() == qor::entity_t::Player ? entity.GetEffectivePosition() : entity.GetPosition();
  qor::ScriptSharedBuffer& buffer = qor::ScriptSharedBuffer::Get();
  const float xyz[3] = {position.x, position.y, position.z};
  if (buffer.data == nullptr || buffer.length < sizeof xyz) return;
  std::memcpy(buffer.data, xyz, sizeof xyz);
}

// Reads the entity's own position for a player too, so while he is seated it can differ from what
// the buffer form above writes.
Vector GetPositionSlow(qor::Entity& entity) { return entity.GetPosition(); }

void SetPosition(qor::Entity& entity, const Vector& position) { entity.SetPosition(position); }

Vector Rotation(qor::Entity& entity) { return entity.GetRotation(); }

void SetRotation(qor::Entity& entity, const Vector& rotation) { entity.SetRotation(rotation); }

std::uint32_t Model(qor::Entity& entity) { return entity.GetModel(); }

void SetModel(qor::Entity& entity, ModelValue model) { entity.SetModel(model.hash); }

void SetPlayerModel(qor::Player& player, ModelValue model) { player.SetModelFromScript(model.hash); }

std::uint8_t Alpha(qor::Entity& entity) { return entity.GetAlpha(); }

void SetAlpha(qor::Entity& entity, std::uint8_t alpha) { entity.SetAlpha(alpha); }

Vector Velocity(qor::Entity& entity) { return entity.GetVelocity(); }

void GetVariable(qor::Entity& entity, const FunctionCallbackInfo<Value>& info) {
  // Any other argument count leaves the return value unset, which the script sees as undefined.
  if (info.Length() != 1) return;
  v8::Isolate* isolate = info.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  const zavo::arg_t& cell = entity.GetVariable(KeyOf(isolate, context, info[0]));
  info.GetReturnValue().Set(qor::ArgumentToScriptValue(isolate, context, cell));
}

void SetVariable(qor::Entity& entity, const FunctionCallbackInfo<Value>& info) {
  SetVariables(
      entity, info, [](qor::Entity& e, const zavo::VariablePairs& pairs) { e.SetVariables(pairs); },
      [](qor::Entity& e, std::uint64_t key, const zavo::arg_t& cell) { e.SetVariable(key, cell); });
}

void GetOwnVariable(qor::Player& player, const FunctionCallbackInfo<Value>& info) {
  if (info.Length() != 1) return;
  v8::Isolate* isolate = info.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  const zavo::arg_t& cell = player.GetOwnVariable(KeyOf(isolate, context, info[0]));
  info.GetReturnValue().Set(qor::ArgumentToScriptValue(isolate, context, cell, true));
}

void SetOwnVariable(qor::Player& player, const FunctionCallbackInfo<Value>& info) {
  SetVariables(
      player, info, [](qor::Player& p, const zavo::VariablePairs& pairs) { p.SetOwnVariables(pairs); },
      [](qor::Player& p, std::uint64_t key, const zavo::arg_t& cell) { p.SetOwnVariable(key, cell); });
}

std::int32_t DummyType(qor::DummyEntity& dummy) { return static_cast<std::int32_t>(dummy.GetDummyType()); }

// The casts here and in DummyType keep the bits, so -1 goes in as 4294967295, and that value reads
// back as -1.
void SetDummyType(qor::DummyEntity& dummy, std::int32_t type) { dummy.SetDummyType(static_cast<std::uint32_t>(type)); }

}  // namespace js::common
