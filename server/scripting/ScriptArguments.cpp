/*
 * Moves call arguments between script values, argument cells and the network stream, with a
 * one-byte code choosing the form of each argument. Values travel either as ordinary call
 * arguments followed by their codes, or with codes and fixed-size data in the shared buffer, which
 * SharedBufferCall copies out first. Both stream writers share WriteOwnedValue for text, JSON and
 * binary, whose bytes must come from the value itself. Conversions can run script code and fail
 * partway, so a stream may already hold earlier arguments when an exception leaves.
 */
#include "server/scripting/ScriptArguments.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "raknet/BitStream.h"
#include "server/common/NameHash.h"
#include "server/scripting/ArgumentConversion.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/SharedBuffer.h"
#include "server/scripting/ValueConversions.h"
#include "server/world/ArgumentWriter.h"

namespace qor {

namespace {

using v8::Local;
using v8::Value;

constexpr std::uint8_t kLastEntityCode = 10;

// Entity codes are 0 to 10 inclusive. Callers test this before casting to arg_code_t, whose switch
// cases cover the other codes.
bool IsEntityCode(std::uint8_t code) { return code <= kLastEntityCode; }

using js::Checked;

// A value's string conversion as UTF-8, all of its bytes.
std::string TextOf(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> value) {
  // ToString can run a script's own toString and can throw, as it does for a Symbol, so its result
  // may be empty and goes through Checked.
  Local<v8::String> text = Checked(value->ToString(context));
  // Sized to the exact UTF-8 byte count, which leaves no room for a terminator. NUL characters
  // inside the text are kept here; the stream writers cut at them later.
  std::string bytes(static_cast<std::size_t>(text->Utf8Length(isolate)), '\0');
  text->WriteUtf8(isolate, bytes.data(), static_cast<int>(bytes.size()), nullptr, v8::String::NO_NULL_TERMINATION);
  return bytes;
}

// The JSON text of the value converted to an object; none when the
// stringification fails (a cycle, a throwing toJSON) or gives no text. The
// conversion to an object itself (null, undefined) fails the call.
std::optional<std::string> JsonOf(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> value) {
  Local<v8::Object> object = Checked(value->ToObject(context));
  Local<v8::String> json;
  {
    // Covers the stringification alone, so an exception from ToObject above is not swallowed with
    // it.
    v8::TryCatch failed(isolate);
    if (!v8::JSON::Stringify(context, object).ToLocal(&json)) {
      // Termination is not an ordinary script error: it has to go on unwinding the script, so it
      // is passed on rather than turned into "no JSON".
      if (failed.HasTerminated()) {
        failed.ReThrow();
        throw js::ScriptThrown{};
      }
      return std::nullopt;
    }
  }
  // A value without JSON text (a function, a toJSON giving undefined) comes
  // back as the text undefined, which no JSON text is.
  if (json->Length() == 9 && json->StringEquals(v8::String::NewFromUtf8Literal(isolate, "undefined")))
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(json->Utf8Length(isolate)), '\0');
  json->WriteUtf8(isolate, bytes.data(), static_cast<int>(bytes.size()), nullptr, v8::String::NO_NULL_TERMINATION);
  return bytes;
}

// An ArrayBuffer's bytes; none for other values. Refuses what no count holds.
struct Binary {
  // Shared ownership keeps the bytes alive while they are copied out, even if the script lets go
  // of its ArrayBuffer.
  std::shared_ptr<v8::BackingStore> store;
  const void* Data() const { return store->Data(); }
  std::size_t Size() const { return store->ByteLength(); }
};
// A typed array or DataView is not an ArrayBuffer and gives none, as does an empty buffer, so
// callers store or write a null for them. An oversized buffer throws instead, before anything of
// it is written.
std::optional<Binary> BinaryOf(Local<Value> value) {
  if (!value->IsArrayBuffer()) return std::nullopt;
  Binary binary{value.As<v8::ArrayBuffer>()->GetBackingStore()};
  if (binary.Size() > kMaxWireBinaryBytes) throw std::length_error(kBinaryTooLongText);
  if (binary.Size() == 0) return std::nullopt;
  return binary;
}

// "ab", a NUL and "cd" have the first NUL at 2, which gives "ab". Without a NUL, find returns
// npos, min picks the size and the whole text stays. The result is a view, so the text must
// outlive it.
std::string_view UpToNul(std::string_view text) { return text.substr(0, std::min(text.find('\0'), text.size())); }

// A null is its code byte alone, with no payload after it.
void WriteNull(RakNet::BitStream& out) { out.Write(static_cast<std::uint8_t>(arg_code_t::Null)); }

// Codes 19, 20 and 24 from the value, as both writers take them.
void WriteOwnedValue(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> value, std::uint8_t code,
                     RakNet::BitStream& out) {
  switch (static_cast<arg_code_t>(code)) {
    case arg_code_t::String:
      // The string from TextOf is a temporary that lives to the end of this statement, just long
      // enough for the view of it.
      WriteArgumentText(out, arg_code_t::String, UpToNul(TextOf(isolate, context, value)));
      return;
    case arg_code_t::Object:
      if (const std::optional<std::string> json = JsonOf(isolate, context, value)) {
        WriteArgumentText(out, arg_code_t::Object, UpToNul(*json));
      } else {
        WriteNull(out);
      }
      return;
    case arg_code_t::BinBuffer:
      if (const std::optional<Binary> binary = BinaryOf(value)) {
        WriteArgumentBinary(out, binary->Data(), binary->Size());
      } else {
        WriteNull(out);
      }
      return;
    default:
      // An unhandled code still writes an entry, so the argument keeps its place among the others.
      WriteNull(out);
  }
}

}  // namespace

void ConvertScriptArgument(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> value, std::uint8_t code,
                           zavo::arg_t& cell) {
  if (IsEntityCode(code)) {
    // The cast keeps the low 16 bits: 65541 becomes 5.
    cell.SetEntity(code, static_cast<std::uint16_t>(js::ToUint32Of(context, value)));
    return;
  }
  switch (static_cast<arg_code_t>(code)) {
    case arg_code_t::Int32:
      if (value->IsInt32()) {
        cell.SetInt32(value.As<v8::Int32>()->Value());
      } else if (value->IsNumber()) {
        // Numbers outside int32 or with a fraction become floats: 3.5 and 3000000000 both end
        // here, the latter being above 2147483647. Float precision applies, so large values may be
        // rounded.
        cell.SetFloat(static_cast<float>(value.As<v8::Number>()->Value()));
      } else {
        cell.SetInt32(0);
      }
      return;
    case arg_code_t::Int64:
      if (value->IsBigInt()) {
        // Uint64Value wraps modulo 2^64 and the cast reads the same bits as signed, so -1n arrives
        // as 2^64 - 1 and is stored as -1.
        cell.SetInt64(static_cast<std::int64_t>(value.As<v8::BigInt>()->Uint64Value()));
      } else {
        // A plain number is not a BigInt and lands here too, whatever its value.
        cell.SetInt32(0);
      }
      return;
    case arg_code_t::Boolean:
      // Script truthiness, which runs no script code: "0" and an empty object are true, 0 and ""
      // are false.
      cell.SetBool(value->BooleanValue(isolate));
      return;
    case arg_code_t::String:
      cell.SetString(TextOf(isolate, context, value));
      return;
    case arg_code_t::Object:
      // Without JSON text the cell keeps what it held before the call, whereas the stream writers
      // put a null.
      if (const std::optional<std::string> json = JsonOf(isolate, context, value)) cell.SetObject(*json);
      return;
    case arg_code_t::BinBuffer:
      if (const std::optional<Binary> binary = BinaryOf(value)) {
        cell.SetBinary(binary->Data(), binary->Size());
      } else {
        cell.SetNull();
      }
      return;
    case arg_code_t::Vector: {
      const js::Vector v = js::ToVector(isolate, context, value);
      cell.SetVector(v.x, v.y, v.z);
      return;
    }
    default:
      return;
  }
}

Local<Value> ArgumentToScriptValue(v8::Isolate* isolate, Local<v8::Context>, const zavo::arg_t& cell, bool goneIsNull) {
  switch (cell.Type()) {
    case zavo::arg_type::Entity: {
      Local<Value> object = js::EntityToScript(isolate, GetEntity(cell));
      // The caller chooses how an entity that no longer resolves appears to the script: null with
      // goneIsNull, otherwise undefined.
      if (object->IsUndefined() && goneIsNull) return v8::Null(isolate);
      return object;
    }
    case zavo::arg_type::Int32:
    case zavo::arg_type::Int64:
    case zavo::arg_type::Float:
    case zavo::arg_type::String:
    case zavo::arg_type::Boolean:
    case zavo::arg_type::Vector:
    case zavo::arg_type::Object:
    case zavo::arg_type::BinBuffer:
    case zavo::arg_type::Null:
      return js::CellToScriptValue(isolate, cell);
    default:
      return v8::Undefined(isolate);
  }
}

// Fixed-size codes copy raw bytes from the slot and never look at the value, so they run no script
// code. The value matters only for the codes left to WriteOwnedValue. The widest payload, a
// vector's 12 bytes, fits the 16-byte slot.
void WriteSharedBufferArgument(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> value,
                               const std::uint8_t* slot, std::uint8_t code, RakNet::BitStream& out) {
  if (IsEntityCode(code)) {
    WriteArgumentFixed(out, code, slot, 2);
    return;
  }
  switch (static_cast<arg_code_t>(code)) {
    case arg_code_t::Int32:
    case arg_code_t::Float:
      WriteArgumentFixed(out, code, slot, 4);
      return;
    case arg_code_t::Int64:
      WriteArgumentFixed(out, code, slot, 8);
      return;
    case arg_code_t::Boolean:
      WriteArgumentFixed(out, code, slot, 1);
      return;
    case arg_code_t::Vector:
      WriteArgumentFixed(out, code, slot, 12);
      return;
    default:
      WriteOwnedValue(isolate, context, value, code, out);
  }
}

void WriteScriptArgument(v8::Isolate* isolate, Local<v8::Context> context, Local<Value> value, std::uint8_t code,
                         RakNet::BitStream& out) {
  if (IsEntityCode(code)) {
    const auto id = static_cast<std::uint16_t>(js::ToUint32Of(context, value));
    WriteArgumentFixed(out, code, &id, sizeof id);
    return;
  }
  switch (static_cast<arg_code_t>(code)) {
    case arg_code_t::Int32:
      if (value->IsInt32()) {
        const std::int32_t v = value.As<v8::Int32>()->Value();
        WriteArgumentFixed(out, code, &v, sizeof v);
      } else if (value->IsNumber()) {
        const auto v = static_cast<float>(value.As<v8::Number>()->Value());
        // The written code changes along with the payload, since a reader told Int32 would take
        // the float's four bytes for an integer.
        WriteArgumentFixed(out, static_cast<std::uint8_t>(arg_code_t::Float), &v, sizeof v);
      } else {
        const std::int32_t zero = 0;
        WriteArgumentFixed(out, code, &zero, sizeof zero);
      }
      return;
    case arg_code_t::Int64:
      if (value->IsBigInt()) {
        const std::uint64_t v = value.As<v8::BigInt>()->Uint64Value();
        WriteArgumentFixed(out, code, &v, sizeof v);
      } else {
        WriteNull(out);
      }
      return;
    case arg_code_t::Boolean: {
      const std::uint8_t v = value->BooleanValue(isolate) ? 1 : 0;
      WriteArgumentFixed(out, code, &v, 1);
      return;
    }
    case arg_code_t::Vector: {
      // Stays zero when the index below points outside the shared buffer, so the vector is written
      // as 0, 0, 0.
      float xyz[3] = {};
      std::uint32_t index = 0;
      v8::Maybe<std::uint32_t> converted = v8::Nothing<std::uint32_t>();
      {
        v8::TryCatch failed(isolate);
        // A value that converts to a number is taken as an index into the shared buffer, counted
        // in 4-byte floats. Only when the conversion throws is that exception dropped and the
        // value itself read as a vector.
        converted = value->Uint32Value(context);
        if (failed.HasTerminated()) {
          failed.ReThrow();
          throw js::ScriptThrown{};
        }
      }
      if (converted.To(&index)) {
        // Bytes 4j to 4j + 11 of the shared buffer, when they lie inside it.
        const ScriptSharedBuffer& buffer = ScriptSharedBuffer::Get();
        // Widened before multiplying: in 32 bits, index 1073741824 times 4 would wrap to 0 and
        // pass the range check.
        const std::uint64_t offset = std::uint64_t{index} * 4;
        // With a length of 64, index 13 gives 52 + 12 = 64 and is read; index 14 gives 68 and is
        // not.
        if (buffer.data != nullptr && offset + sizeof xyz <= buffer.length)
          std::memcpy(xyz, buffer.data + offset, sizeof xyz);
      } else {
        const js::Vector v = js::ToVector(isolate, context, value);
        xyz[0] = v.x;
        xyz[1] = v.y;
        xyz[2] = v.z;
      }
      WriteArgumentFixed(out, code, xyz, sizeof xyz);
      return;
    }
    case arg_code_t::String:
    case arg_code_t::Object:
    case arg_code_t::BinBuffer:
      WriteOwnedValue(isolate, context, value, code, out);
      return;
    default:
      WriteNull(out);
  }
}

void WriteScriptArguments(RakNet::BitStream& out, const v8::FunctionCallbackInfo<Value>& info,
                          Local<v8::Context> context, int count, int first) {
  v8::Isolate* isolate = info.GetIsolate();
  for (int i = 0; i < count; ++i) {
    // All values come first, then all codes. With first 2 and count 3 the values are info[2] to
    // info[4] and the codes info[5] to info[7], so value 3 goes with code 6.
    const std::uint8_t code = static_cast<std::uint8_t>(js::ToUint32Of(context, info[first + count + i]));
    WriteScriptArgument(isolate, context, info[first + i], code, out);
  }
}

// Copies a call out of the shared buffer, so later writes to that memory cannot change it. The
// layout is an 8-byte hash, a 4-byte count, one code byte per argument, padding, then 16 bytes per
// argument. It returns false when the buffer is absent or too short or the count is out of range;
// hash_ may have changed by then, but the count and the copied arguments have not.
bool SharedBufferCall::Take() {
  const ScriptSharedBuffer& buffer = ScriptSharedBuffer::Get();
  constexpr std::uint64_t kHeader = 12;
  if (buffer.data == nullptr || buffer.length < kHeader) return false;
  std::int32_t count = 0;
  std::memcpy(&hash_, buffer.data, 8);
  std::memcpy(&count, buffer.data + 8, 4);
  // The count comes from memory scripts write to. Refusing negatives before the unsigned cast, and
  // capping it at 65535, keeps the size sums below small.
  if (count < 0 || count > 0xFFFF) return false;
  const std::uint64_t n = static_cast<std::uint64_t>(count);
  // Rounds 12 + n up to a multiple of 8, where the slots start. For n = 3, 22 / 8 * 8 gives 16, so
  // the call needs 16 + 48 = 64 bytes.
  const std::uint64_t slots = (n + 19) / 8 * 8;
  if (slots + 16 * n > buffer.length) return false;
  count_ = count;
  hold_ = buffer.owner;
  // The copy drops header and padding: codes first, then slots, so slot i starts at n + 16 * i.
  // Three arguments take 51 bytes, with slot 1 at 19.
  const std::size_t size = n + 16 * n;
  std::uint8_t* target = inline_.data();
  if (size > inline_.size()) {
    bytes_.resize(size);
    target = bytes_.data();
  } else {
    // Drops the bytes of an earlier, larger call when this one fits the inline array.
    bytes_.clear();
  }
  std::memcpy(target, buffer.data + kHeader, n);
  std::memcpy(target + n, buffer.data + slots, 16 * n);
  return true;
}

// Needs a call whose Take returned true. Here info holds only the values, from first on, as the
// codes come from the copied call.
void WriteSharedBufferArguments(RakNet::BitStream& out, const v8::FunctionCallbackInfo<Value>& info,
                                Local<v8::Context> context, const SharedBufferCall& call, int first) {
  v8::Isolate* isolate = info.GetIsolate();
  for (int i = 0; i < call.Count(); ++i)
    WriteSharedBufferArgument(isolate, context, info[first + i], call.Slot(i), call.Code(i), out);
}

std::optional<std::uint64_t> HashScriptKey(v8::Isolate* isolate, Local<v8::Context>, Local<Value> key) {
  // A BigInt counts as a finished hash and is used as its low 64 bits. Other values that are not
  // strings give none rather than being converted, so the number 5 is not hashed as "5".
  if (key->IsBigInt()) return key.As<v8::BigInt>()->Uint64Value();
  if (!key->IsString()) return std::nullopt;
  const v8::String::Utf8Value bytes(isolate, key);
  // A string whose conversion fails is hashed as the empty name.
  if (*bytes == nullptr) return NameHashRt({});
  return NameHashRt(UpToNul(std::string_view(*bytes, static_cast<std::size_t>(bytes.length()))));
}

}  // namespace qor
