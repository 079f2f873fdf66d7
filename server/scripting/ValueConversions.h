#pragma once
// Script values to the server's values and back, as every member of the
// script classes converts its arguments and results. The refusals throw
// BadConversion ("expected Number" ..., with its console fragment), the
// unwraps ExpiredObject; a getter or valueOf that throws while a value is
// read leaves its exception pending in the script engine and ScriptThrown is
// thrown (ScriptClasses.h). Main thread only.

#include <v8.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/scripting/ScriptClasses.h"
#include "zavo/IPlayer.h"
#include "zavo/Types.h"

namespace qor {
class Player;
}

namespace js {

using Vector = zavo::_vector3<float>;

// The result of an engine operation that may run script code; ScriptThrown
// when that code threw.
template <class T>
v8::Local<T> Checked(v8::MaybeLocal<T> maybe) {
  v8::Local<T> local;
  if (!maybe.ToLocal(&local)) throw ScriptThrown{};
  return local;
}
// The engine's ToUint32 of any value (a valueOf may run, and throw).
std::uint32_t ToUint32Of(v8::Local<v8::Context> context, v8::Local<v8::Value> value);

// Numbers: a Number only ("expected Number"); the engine's ToInt32/ToUint32,
// the narrower ones keep the low bits.
std::int32_t ToInt32(v8::Local<v8::Value> value);
std::uint32_t ToUint32(v8::Local<v8::Value> value);
std::uint16_t ToUint16(v8::Local<v8::Value> value);
std::uint8_t ToUint8(v8::Local<v8::Value> value);
// A Number rounded to the nearest float; any other value is 0.
float ToFloat(v8::Local<v8::Value> value);
// true or false only ("expected Boolean").
bool ToBool(v8::Local<v8::Value> value);
// A String's UTF-8 bytes, all of them ("expected String").
std::string ToText(v8::Isolate* isolate, v8::Local<v8::Value> value);
// Never refuses: an Array's elements 0-2, an ArrayBuffer's first 12 bytes,
// an object's x, y, z; else (0, 0, 0).
Vector ToVector(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value);
// Never refuses: an Array of exactly 4 (each ToUint32's low byte), a packed
// Number; else transparent black.
zavo::rgba_t ToColor(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value);
// An Array of index, opacity, colour, second colour; anything else
// "expected HeadOverlay" (no console line).
zavo::headOverlay_t ToHeadOverlay(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value);
// Arrays ("expected Array"); a text list refuses non-String elements.
std::vector<std::string> ToTextList(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value);
std::vector<float> ToNumberList(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value);
// An Array's object elements as players (non-objects are left out).
std::vector<qor::Player*> ToPlayerList(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                       v8::Local<v8::Value> value);
// An object ("expected Object") tied to an entity of the class.
qor::Entity& ToEntity(ScriptClass id, v8::Local<v8::Value> value);
// Null for every value that is not an object.
qor::Entity* ToOptionalEntity(ScriptClass id, v8::Local<v8::Value> value);

// Results.
v8::Local<v8::Object> QuaternionToScript(v8::Isolate* isolate, const zavo::quat_t& q);
// The entity's script object in its class; undefined for none.
v8::Local<v8::Value> EntityToScript(v8::Isolate* isolate, const qor::Entity* entity);
// A new Array [r, g, b, a] of Numbers.
v8::Local<v8::Array> ColorToScript(v8::Isolate* isolate, zavo::rgba_t color);
v8::Local<v8::Array> PlayerListToScript(v8::Isolate* isolate, const std::vector<qor::Player*>& players);

// The model hash of a String's UTF-8 text up to its first NUL.
std::uint32_t ModelHashOf(v8::Isolate* isolate, v8::Local<v8::String> text);

// Native of `joaat`.
void Joaat(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace js
