#include "server/scripting/ArgumentConversion.h"

#include <cstring>

#include "server/scripting/EntityClasses.h"
#include "server/world/Entity.h"

namespace js {

namespace {

// Text of a String or Object cell: up to its first zero byte; none reads as empty.
v8::MaybeLocal<v8::String> CellText(v8::Isolate* isolate, const zavo::arg_t& cell) {
  const char* bytes = cell.Bytes();
  if (bytes == nullptr) return v8::String::Empty(isolate);
  return v8::String::NewFromUtf8(isolate, bytes, v8::NewStringType::kNormal,
                                 static_cast<int>(strnlen(bytes, v8::String::kMaxLength)));
}

v8::Local<v8::Value> FromJson(v8::Isolate* isolate, const zavo::arg_t& cell) {
  v8::Local<v8::String> text;
  if (!CellText(isolate, cell).ToLocal(&text)) return v8::Null(isolate);
  v8::TryCatch discarded(isolate);  // a text that does not parse is null, nothing more
  v8::Local<v8::Value> value;
  if (!v8::JSON::Parse(isolate->GetCurrentContext(), text).ToLocal(&value)) return v8::Null(isolate);
  return value;
}

v8::Local<v8::Value> FromBytes(v8::Isolate* isolate, const zavo::arg_t& cell) {
  const char* bytes = cell.Bytes();
  const std::size_t length = bytes != nullptr ? cell.length : 0;
  if (length > v8::TypedArray::kMaxLength) return v8::Null(isolate);  // no buffer can hold it
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, length);
  if (length != 0) std::memcpy(buffer->GetBackingStore()->Data(), bytes, length);
  return buffer;
}

}  // namespace

v8::Local<v8::Value> CellToScriptValue(v8::Isolate* isolate, const zavo::arg_t& cell) {
  switch (cell.Type()) {
    case zavo::arg_type::Int32:
      return v8::Integer::New(isolate, cell.AsInt32());
    case zavo::arg_type::Int64:
      return v8::BigInt::New(isolate, cell.AsInt64());
    case zavo::arg_type::Float:
      return v8::Number::New(isolate, cell.AsFloat());
    case zavo::arg_type::String: {
      v8::Local<v8::String> text;
      if (!CellText(isolate, cell).ToLocal(&text)) return v8::Null(isolate);
      return text;
    }
    case zavo::arg_type::Boolean:
      return v8::Boolean::New(isolate, cell.AsBool());
    case zavo::arg_type::Vector: {
      float x, y, z;
      cell.GetVector(x, y, z);
      return VectorToScript(isolate, x, y, z);
    }
    case zavo::arg_type::Object:
      return FromJson(isolate, cell);
    case zavo::arg_type::BinBuffer:
      return FromBytes(isolate, cell);
    case zavo::arg_type::Entity:
      return ScriptObjectOf(isolate, qor::GetEntity(cell));
    default:  // Null, the unused tag 7 and unknown tags
      return v8::Null(isolate);
  }
}

v8::Local<v8::Object> VectorToScript(v8::Isolate* isolate, float x, float y, float z) {
  static v8::Eternal<v8::String> keys[3];  // made once
  if (keys[0].IsEmpty()) {
    const char* names[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i)
      keys[i].Set(isolate, v8::String::NewFromUtf8(isolate, names[i], v8::NewStringType::kInternalized).ToLocalChecked());
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> vector = v8::Object::New(isolate);
  const float components[] = {x, y, z};
  for (int i = 0; i < 3; ++i)
    vector->CreateDataProperty(context, keys[i].Get(isolate), v8::Number::New(isolate, components[i])).Check();
  return vector;
}

int ConvertArguments(const zavo::args_t& args, v8::Local<v8::Value>* values, int start, v8::Isolate* isolate) {
  for (std::uint64_t i = 0; i < args.count; ++i)
    values[start + static_cast<int>(i)] = CellToScriptValue(isolate, args.args[i]);
  return start + static_cast<int>(args.count);
}

}  // namespace js
