/*
 * Converts script values to native ones and back. The readers follow two policies: some throw when
 * the type is wrong, others settle for zero, null or a default value, so the choice of reader
 * decides whether a script's mistake is reported. Integer readers share one wrapping step and
 * never clamp. Reading an element or property can run script code through getters, so entity
 * pointers obtained earlier may need checking again afterwards.
 */
#include "server/scripting/ValueConversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "server/common/ModelHash.h"
#include "server/scripting/ArgumentConversion.h"
#include "server/scripting/NativeCall.h"
#include "server/world/Player.h"

namespace js {

namespace {

using v8::Local;
using v8::Value;

// The engine's ToUint32 of a double.
std::uint32_t WrapToUint32(double d) {
  // NaN and both infinities have no remainder to wrap, so they become 0.
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), 4294967296.0);
  // fmod keeps the sign of its input, and casting a negative double to an unsigned type is
  // undefined. So -1 becomes 4294967295 here, while 4294967297.5 has already become 1 above.
  if (m < 0) m += 4294967296.0;
  return static_cast<std::uint32_t>(m);
}

double NumberOf(Local<Value> value) {
  // Nothing is coerced: the string "5" is refused, and so is a Number wrapper object.
  if (!value->IsNumber()) throw BadConversion("expected Number");
  return value.As<v8::Number>()->Value();
}

Local<Value> Element(Local<v8::Context> context, Local<v8::Object> object, std::uint32_t index) {
  return Checked(object->Get(context, index));
}

// The vector keys, made once per process.
Local<v8::String> VectorKey(v8::Isolate* isolate, int axis) {
  // Eternal handles last as long as their isolate, so these keys belong to the isolate of the
  // first call.
  static v8::Eternal<v8::String> keys[3];
  if (keys[axis].IsEmpty()) {
    const char* names[] = {"x", "y", "z"};
    keys[axis].Set(isolate,
                   v8::String::NewFromUtf8(isolate, names[axis], v8::NewStringType::kInternalized).ToLocalChecked());
  }
  return keys[axis].Get(isolate);
}

}  // namespace

// Unlike ToUint32, this coerces as the language does: "12" gives 12, and an object's valueOf may
// run. When that throws, the script's exception is left pending and ScriptThrown unwinds the
// native frames.
std::uint32_t ToUint32Of(Local<v8::Context> context, Local<Value> value) {
  std::uint32_t result = 0;
  if (!value->Uint32Value(context).To(&result)) throw ScriptThrown{};
  return result;
}

// The wrapped bits are reread as signed, so 4294967295 gives -1 and 2147483648 gives -2147483648.
std::int32_t ToInt32(Local<Value> value) { return static_cast<std::int32_t>(WrapToUint32(NumberOf(value))); }
std::uint32_t ToUint32(Local<Value> value) { return WrapToUint32(NumberOf(value)); }
// Keeps the low 16 bits: 65537 gives 1 and -1 gives 65535.
std::uint16_t ToUint16(Local<Value> value) { return static_cast<std::uint16_t>(ToUint32(value)); }
// Keeps the low 8 bits: 256 gives 0 and -1 gives 255.
std::uint8_t ToUint8(Local<Value> value) { return static_cast<std::uint8_t>(ToUint32(value)); }

// A value of another type reads as 0 instead of failing, which lets the vector and number lists
// accept holes. NaN is a Number and passes through.
float ToFloat(Local<Value> value) {
  return value->IsNumber() ? static_cast<float>(value.As<v8::Number>()->Value()) : 0.0f;
}

bool ToBool(Local<Value> value) {
  if (!value->IsBoolean()) throw BadConversion("expected Boolean");
  return value->IsTrue();
}

std::string ToText(v8::Isolate* isolate, Local<Value> value) {
  if (!value->IsString()) throw BadConversion("expected String");
  Local<v8::String> text = value.As<v8::String>();
  // Sized in UTF-8 bytes, not characters ("é" takes 2), with no place for a terminator, hence the
  // flag below. Zero bytes inside the text are kept.
  std::string bytes(static_cast<std::size_t>(text->Utf8Length(isolate)), '\0');
  text->WriteUtf8(isolate, bytes.data(), static_cast<int>(bytes.size()), nullptr, v8::String::NO_NULL_TERMINATION);
  return bytes;
}

Vector ToVector(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> value) {
  // Arrays and ArrayBuffers are objects too, so both must be tested before the plain object case.
  // Missing elements read as 0: [1, 2] gives {1, 2, 0}.
  if (value->IsArray()) {
    Local<v8::Array> array = value.As<v8::Array>();
    return {ToFloat(Element(context, array, 0)), ToFloat(Element(context, array, 1)),
            ToFloat(Element(context, array, 2))};
  }
  if (value->IsArrayBuffer()) {
    std::shared_ptr<v8::BackingStore> store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    Vector v;
    // Three 4-byte floats are needed; a shorter buffer gives the default Vector and its memory is
    // not read. The copies below make no demand on alignment.
    if (store->ByteLength() < 12) return v;
    const auto* bytes = static_cast<const std::uint8_t*>(store->Data());
    std::memcpy(&v.x, bytes, 4);
    std::memcpy(&v.y, bytes + 4, 4);
    std::memcpy(&v.z, bytes + 8, 4);
    return v;
  }
  if (value->IsObject()) {
    Local<v8::Object> object = value.As<v8::Object>();
    float xyz[3];
    for (int axis = 0; axis < 3; ++axis) xyz[axis] = ToFloat(Checked(object->Get(context, VectorKey(isolate, axis))));
    return {xyz[0], xyz[1], xyz[2]};
  }
  return {};
}

zavo::rgba_t ToColor(v8::Isolate*, Local<v8::Context> context, Local<Value> value) {
  if (value->IsArray()) {
    Local<v8::Array> array = value.As<v8::Array>();
    // Any other length gives the default colour without an error. The four elements are then
    // coerced and cut to 8 bits, so 300 becomes 44 and "255" counts as 255.
    if (array->Length() != 4) return {};
    std::uint8_t bytes[4];
    for (std::uint32_t i = 0; i < 4; ++i)
      bytes[i] = static_cast<std::uint8_t>(ToUint32Of(context, Element(context, array, i)));
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
  }
  if (value->IsNumber()) return zavo::rgba_t::FromPacked(WrapToUint32(value.As<v8::Number>()->Value()));
  return {};
}

zavo::headOverlay_t ToHeadOverlay(v8::Isolate*, Local<v8::Context> context, Local<Value> value) {
  if (!value->IsArray()) throw std::invalid_argument("expected HeadOverlay");
  Local<v8::Array> array = value.As<v8::Array>();
  zavo::headOverlay_t overlay;
  // The three integer fields must be Numbers, so [3, 1, 0] fails on its missing fourth element.
  // Only the opacity falls back to 0.
  overlay.value = ToUint8(Element(context, array, 0));
  overlay.opacity = ToFloat(Element(context, array, 1));
  overlay.color = ToUint8(Element(context, array, 2));
  overlay.secondaryColor = ToUint8(Element(context, array, 3));
  return overlay;
}

std::vector<std::string> ToTextList(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> value) {
  if (!value->IsArray()) throw BadConversion("expected Array");
  Local<v8::Array> array = value.As<v8::Array>();
  std::vector<std::string> texts;
  // The length is read anew on each pass, as a getter may change the Array. A hole reads as
  // undefined and throws, so a sparse Array ends at its first hole.
  for (std::uint32_t i = 0; i < array->Length(); ++i) texts.push_back(ToText(isolate, Element(context, array, i)));
  return texts;
}

std::vector<float> ToNumberList(v8::Isolate*, Local<v8::Context> context, Local<Value> value) {
  if (!value->IsArray()) throw BadConversion("expected Array");
  Local<v8::Array> array = value.As<v8::Array>();
  // Holes read as 0, so a script's `length = 4e9` would cost gigabytes here;
  // no member takes more numbers than this (face features take 20), and a
  // longer list is as wrong for it as one of kMostNumbers.
  constexpr std::uint32_t kMostNumbers = 1024;
  const std::uint32_t length = std::min(array->Length(), kMostNumbers);
  std::vector<float> numbers;
  numbers.reserve(length);
  for (std::uint32_t i = 0; i < length; ++i) numbers.push_back(ToFloat(Element(context, array, i)));
  return numbers;
}

std::vector<qor::Player*> ToPlayerList(v8::Isolate*, Local<v8::Context> context, Local<Value> value) {
  if (!value->IsArray()) throw BadConversion("expected Array");
  Local<v8::Array> array = value.As<v8::Array>();
  std::vector<qor::Player*> players;
  for (std::uint32_t i = 0; i < array->Length(); ++i) {
    Local<Value> element = Element(context, array, i);
    // Non-objects are skipped, so [null, player] gives one entry and positions need not match the
    // Array's.
    if (!element->IsObject()) continue;
    players.push_back(static_cast<qor::Player*>(&Unwrap(ScriptClass::Player, element)));
  }
  return players;
}

qor::Entity& ToEntity(ScriptClass id, Local<Value> value) {
  if (!value->IsObject()) throw BadConversion("expected Object");
  return Unwrap(id, value);
}

// Only a non-object, such as null or undefined, means no entity. An object still goes through
// Unwrap and has to pass its check.
qor::Entity* ToOptionalEntity(ScriptClass id, Local<Value> value) {
  if (!value->IsObject()) return nullptr;
  return &Unwrap(id, value);
}

Local<v8::Object> QuaternionToScript(v8::Isolate* isolate, const zavo::quat_t& q) {
  Local<v8::Context> context = isolate->GetCurrentContext();
  Local<v8::Object> object = v8::Object::New(isolate);
  const char* names[] = {"x", "y", "z", "w"};
  const float values[] = {q.x, q.y, q.z, q.w};
  // Defining own properties keeps setters that scripts put on Object.prototype from running.
  for (int i = 0; i < 4; ++i)
    object->CreateDataProperty(context, NewString(isolate, names[i]), v8::Number::New(isolate, values[i])).Check();
  return object;
}

// Gives undefined, not null, for a null entity, a kind whose class is not cached, and an entity
// without a script object. It looks up an existing object and does not create one.
Local<Value> EntityToScript(v8::Isolate* isolate, const qor::Entity* entity) {
  if (entity == nullptr) return v8::Undefined(isolate);
  const ClassRecord* record = CachedClass(ClassOfKind(entity->GetType()));
  if (record == nullptr) return v8::Undefined(isolate);
  Local<v8::Object> object = FindObject(*record, entity);
  if (object.IsEmpty()) return v8::Undefined(isolate);
  return object;
}

Local<v8::Array> ColorToScript(v8::Isolate* isolate, zavo::rgba_t color) {
  Local<Value> parts[] = {v8::Integer::New(isolate, color.r), v8::Integer::New(isolate, color.g),
                          v8::Integer::New(isolate, color.b), v8::Integer::New(isolate, color.a)};
  return v8::Array::New(isolate, parts, 4);
}

Local<v8::Array> PlayerListToScript(v8::Isolate* isolate, const std::vector<qor::Player*>& players) {
  Local<v8::Context> context = isolate->GetCurrentContext();
  Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(players.size()));
  // A player without a script object leaves undefined at its index, so the length and order match
  // the native list.
  for (std::uint32_t i = 0; i < players.size(); ++i)
    array->Set(context, i, EntityToScript(isolate, players[i])).Check();
  return array;
}

std::uint32_t ModelHashOf(v8::Isolate* isolate, Local<v8::String> text) {
  const v8::String::Utf8Value bytes(isolate, text);
  if (*bytes == nullptr) return 0;
  // The hash stops at the first zero byte, so "ab\0c" hashes like "ab".
  return qor::Joaat(std::string_view(*bytes, strnlen(*bytes, static_cast<std::size_t>(bytes.length()))));
}

void Joaat(const v8::FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1) return;
  Local<Value> value = info[0];
  if (value->IsString()) {
    info.GetReturnValue().Set(v8::Integer::NewFromUnsigned(isolate, ModelHashOf(isolate, value.As<v8::String>())));
    return;
  }
  if (!value->IsArray()) return;
  // Reading the elements may run getters. A wrong element type leaves the lambda for GuardNative
  // to handle, while ScriptThrown is swallowed because the script's own exception is already
  // pending. The result is set last, so one bad element means no hashes at all.
  GuardNative(isolate, [&] {
    try {
      Local<v8::Context> context = isolate->GetCurrentContext();
      const std::vector<std::string> texts = ToTextList(isolate, context, value);
      Local<v8::Array> hashes = v8::Array::New(isolate, static_cast<int>(texts.size()));
      for (std::uint32_t i = 0; i < texts.size(); ++i)
        hashes->Set(context, i, v8::Integer::NewFromUnsigned(isolate, qor::Joaat(texts[i]))).Check();
      info.GetReturnValue().Set(hashes);
    } catch (const ScriptThrown&) {
    }
  });
}

}  // namespace js
