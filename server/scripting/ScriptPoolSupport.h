#pragma once
// What the pool members share: the script language's own number and flag
// conversions (ToNumber, ToInt32, ToUint32, ToBoolean; not the checked
// converters of the class members, which refuse what is no Number), the
// bounded reads and writes of the shared buffer, the squared-distance test
// and the answer of a creation. Main thread only.

#include <v8.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "server/scripting/EntityClasses.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/SharedBuffer.h"
#include "server/world/EntityRegistry.h"
#include "zavo/Types.h"

namespace qor::pool {

inline constexpr char kNoSharedBufferText[] = "the shared buffer is not set up";
inline constexpr char kSharedBufferTooSmallText[] = "the shared buffer is too small for this call";

inline double NumberOf(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  double result = 0;
  if (!value->NumberValue(context).To(&result)) throw js::ScriptThrown{};
  return result;
}
inline std::int32_t Int32Of(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  std::int32_t result = 0;
  if (!value->Int32Value(context).To(&result)) throw js::ScriptThrown{};
  return result;
}
inline std::uint32_t Uint32Of(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  std::uint32_t result = 0;
  if (!value->Uint32Value(context).To(&result)) throw js::ScriptThrown{};
  return result;
}
inline std::uint8_t Uint8Of(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  return static_cast<std::uint8_t>(Uint32Of(context, value));
}
inline float FloatOf(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  return static_cast<float>(NumberOf(context, value));
}
inline std::uint8_t FlagOf(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  return value->BooleanValue(isolate) ? 1 : 0;
}

// The installed shared buffer, checked to hold `bytes` bytes.
inline ScriptSharedBuffer& SharedBufferFor(std::uint64_t bytes) {
  ScriptSharedBuffer& buffer = ScriptSharedBuffer::Get();
  if (buffer.data == nullptr) throw std::runtime_error(kNoSharedBufferText);
  if (buffer.length < bytes) throw std::runtime_error(kSharedBufferTooSmallText);
  return buffer;
}

template <class V>
V ReadWord(const ScriptSharedBuffer& buffer, std::size_t offset) {
  V value;
  std::memcpy(&value, buffer.data + offset, sizeof value);
  return value;
}

// Layout 1: ids into words 1, 2 ...; the count into word 0 at the end. An id
// that would not fit fails the call; nothing is written past the buffer.
class IdListWriter {
 public:
  explicit IdListWriter(ScriptSharedBuffer& buffer) : buffer_(buffer) {}

  void Put(std::uint16_t id) {
    const std::uint64_t at = 4 + 4 * static_cast<std::uint64_t>(count_);
    if (at + 4 > buffer_.length) throw std::runtime_error(kSharedBufferTooSmallText);
    const std::uint32_t word = id;
    std::memcpy(buffer_.data + at, &word, 4);
    ++count_;
  }
  void Finish() { std::memcpy(buffer_.data, &count_, 4); }

 private:
  ScriptSharedBuffer& buffer_;
  std::uint32_t count_ = 0;
};

// (dy·dy + dx·dx) + dz·dz in single precision, d = point - entity.
inline float SquaredDistance(const zavo::_vector3<float>& point, const zavo::_vector3<float>& entity) {
  const float dx = point.x - entity.x;
  const float dy = point.y - entity.y;
  const float dz = point.z - entity.z;
  return (dy * dy + dx * dx) + dz * dz;
}

// The script object of an entity as a pool result: undefined for an entity
// that has none.
inline v8::Local<v8::Value> ObjectOf(v8::Isolate* isolate, const Entity* entity) {
  if (entity == nullptr || !entity->scriptObject) return v8::Undefined(isolate);
  return js::ScriptObjectOf(isolate, entity);
}

// The answer of a creation: the new entity's script object. A handler of
// the creation that destroyed it again leaves undefined (its memory may
// already hold nothing, so it is looked for among the live ones).
inline void AnswerCreated(const v8::FunctionCallbackInfo<v8::Value>& info, const KindRegistry& registry,
                          Entity* entity, std::uint64_t unbindsBefore) {
  if (js::UnbindCount() != unbindsBefore) {
    bool live = false;
    for (Entity* e : registry.Live()) live = live || e == entity;
    if (!live) return;
  }
  info.GetReturnValue().Set(ObjectOf(info.GetIsolate(), entity));
}

}  // namespace qor::pool
