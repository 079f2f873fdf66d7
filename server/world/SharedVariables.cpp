// Shared variables: named values every client sees, keyed by the XXH64 of
// the name. Each change goes to all players as message 54; the whole set
// ends every kind's create record.

#include <cstring>

#include "raknet/BitStream.h"
#include "server/world/ArgumentWriter.h"
#include "server/world/Entity.h"
#include "server/world/EntityMessage.h"

namespace qor {

namespace {

const zavo::arg_t& NullCell() {
  static const zavo::arg_t null;
  return null;
}

// Message 54's head and first key with one store.
server::OutgoingPacketInfo& BeginSharedData(entity_t kind, std::uint16_t id, std::uint64_t key) {
  server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::SetEntitySharedData);
  FixedFields().Put(kind).Put(id).Put(key).AppendTo(*record.stream);
  return record;
}

// Message 54 with one pair whose value is written as `code` and `payload`.
template <class T>
void QueueTyped(entity_t kind, std::uint16_t id, std::uint64_t key, arg_code_t code, const T& payload,
                PacketPriority priority = MEDIUM_PRIORITY) {
  QueueToAll(GameMessageId::SetEntitySharedData, FixedFields().Put(kind).Put(id).Put(key).Put(code).Put(payload),
             priority, RELIABLE_ORDERED);
}

template <class T>
T ScalarOr(const zavo::arg_t& value, zavo::arg_type tag, T fallback) {
  if (value.Type() != tag) return fallback;
  T v;
  std::memcpy(&v, value.value, sizeof v);
  return v;
}

}  // namespace

const zavo::arg_t& Entity::GetVariable(std::uint64_t key) const {
  for (std::size_t i = 0; i < variableKeys_.size(); ++i) {
    if (variableKeys_[i] == key) return variableValues_[i];
  }
  return NullCell();
}

bool Entity::HasVariable(std::uint64_t key) const {
  for (std::uint64_t k : variableKeys_) {
    if (k == key) return true;
  }
  return false;
}

void Entity::StoreVariable(std::uint64_t key, const zavo::arg_t& value) {
  for (std::size_t i = 0; i < variableKeys_.size(); ++i) {
    if (variableKeys_[i] == key) {
      variableValues_[i] = value;
      return;
    }
  }
  // Copy and room first: once the key is in, appending the value cannot
  // fail, so keys and values stay parallel.
  zavo::arg_t copy(value);
  if (variableValues_.size() == variableValues_.capacity()) variableValues_.reserve(variableValues_.size() * 2 + 4);
  variableKeys_.push_back(key);
  variableValues_.push_back(std::move(copy));
}

void Entity::SetVariable(std::uint64_t key, const zavo::arg_t& value) {
  createRecordValid_ = false;
  server::OutgoingPacketInfo& record = BeginSharedData(kind_, id_, key);
  WriteSharedValue(*record.stream, value);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE_ORDERED);
  StoreVariable(key, value);
}

void Entity::SetVariables(const zavo::VariablePairs& values) {
  createRecordValid_ = false;
  server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::SetEntitySharedData);
  RakNet::BitStream& out = *record.stream;
  FixedFields().Put(kind_).Put(id_).AppendTo(out);
  for (const auto& [key, value] : values) {
    out.Write(key);
    WriteSharedValue(out, value);
    StoreVariable(key, value);
  }
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE_ORDERED);
}

void Entity::SetVariableInt32(std::uint64_t key, const zavo::arg_t& value) {
  createRecordValid_ = false;
  QueueTyped(kind_, id_, key, arg_code_t::Int32, ScalarOr<std::int32_t>(value, zavo::arg_type::Int32, 0),
             HIGH_PRIORITY);
  StoreVariable(key, value);
}

void Entity::SetVariableInt64(std::uint64_t key, const zavo::arg_t& value) {
  createRecordValid_ = false;
  QueueTyped(kind_, id_, key, arg_code_t::Int64, ScalarOr<std::int64_t>(value, zavo::arg_type::Int64, 0));
  StoreVariable(key, value);
}

void Entity::SetVariableFloat(std::uint64_t key, const zavo::arg_t& value) {
  createRecordValid_ = false;
  QueueTyped(kind_, id_, key, arg_code_t::Float, ScalarOr<float>(value, zavo::arg_type::Float, 0.0f));
  StoreVariable(key, value);
}

void Entity::SetVariableVector(std::uint64_t key, const zavo::arg_t& value) {
  createRecordValid_ = false;
  _vector3<float> v;
  if (value.Type() == zavo::arg_type::Vector) value.GetVector(v.x, v.y, v.z);
  QueueTyped(kind_, id_, key, arg_code_t::Vector, v);
  StoreVariable(key, value);
}

void Entity::SetVariableBool(std::uint64_t key, const zavo::arg_t& value) {
  createRecordValid_ = false;
  const bool on = value.Type() == zavo::arg_type::Boolean && value.AsBool();
  QueueTyped(kind_, id_, key, arg_code_t::Boolean, static_cast<std::uint8_t>(on ? 1 : 0));
  StoreVariable(key, value);
}

void Entity::SetVariableEntity(std::uint64_t key, const zavo::arg_t& value) {
  createRecordValid_ = false;
  // Clients read kind 255 with id 0xFFFF as "no entity". A kind code above
  // 10 would read as another value's code, so it is sent as no entity too.
  std::uint8_t kind = 255;
  std::uint16_t id = 0xFFFF;
  if (value.Type() == zavo::arg_type::Entity && value.EntityKind() < kEntityKindCount) {
    kind = value.EntityKind();
    id = value.EntityId();
  }
  QueueToAll(GameMessageId::SetEntitySharedData, FixedFields().Put(kind_).Put(id_).Put(key).Put(kind).Put(id),
             MEDIUM_PRIORITY, RELIABLE_ORDERED);
  StoreVariable(key, value);
}

void Entity::StoreVariables(const std::map<std::uint64_t, zavo::arg_t>& values) {
  for (const auto& [key, value] : values) StoreVariable(key, value);
}

void Entity::WriteVariables(RakNet::BitStream& out) const {
  out.Write(static_cast<std::uint32_t>(variableKeys_.size()));
  for (std::uint64_t key : variableKeys_) out.Write(key);
  for (const zavo::arg_t& value : variableValues_) WriteSharedValue(out, value);
}

}  // namespace qor
