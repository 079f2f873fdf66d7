#include "server/world/ArgumentWriter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "raknet/BitStream.h"
#include "server/world/Entity.h"
#include "server/world/FixedFields.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

constexpr std::uint16_t kNoEntityId = 0xFFFF;

void WriteCode(RakNet::BitStream& out, arg_code_t code) { out.Write(static_cast<std::uint8_t>(code)); }

// A text cell's bytes up to the first NUL; a cell without bytes is empty.
std::string_view TextOf(const zavo::arg_t& value) {
  const char* text = value.Bytes();
  if (text == nullptr) return {};
  return std::string_view(text, strnlen(text, value.length));
}

void WriteFixed(RakNet::BitStream& out, arg_code_t code, const void* payload, std::size_t n) {
  unsigned char bytes[13];
  bytes[0] = static_cast<unsigned char>(code);
  std::memcpy(bytes + 1, payload, n);
  AppendBytes(out, bytes, n + 1);
}

void WriteEntity(RakNet::BitStream& out, std::uint8_t kind, std::uint16_t id) {
  unsigned char bytes[3] = {kind, static_cast<unsigned char>(id & 0xFF), static_cast<unsigned char>(id >> 8)};
  AppendBytes(out, bytes, sizeof bytes);
}

// Writes every tag but Entity; false for a tag outside the table.
bool WriteValue(RakNet::BitStream& out, const zavo::arg_t& value) {
  switch (value.Type()) {
    case zavo::arg_type::Int32:
      WriteFixed(out, arg_code_t::Int32, value.value, 4);
      return true;
    case zavo::arg_type::Int64:
      WriteFixed(out, arg_code_t::Int64, value.value, 8);
      return true;
    case zavo::arg_type::Float:
      WriteFixed(out, arg_code_t::Float, value.value, 4);
      return true;
    case zavo::arg_type::Boolean:
      WriteFixed(out, arg_code_t::Boolean, value.value, 1);
      return true;
    case zavo::arg_type::Vector: {
      // x and y lie in the value bytes, z over the length field.
      unsigned char xyz[12];
      std::memcpy(xyz, value.value, 8);
      std::memcpy(xyz + 8, &value.length, 4);
      WriteFixed(out, arg_code_t::Vector, xyz, 12);
      return true;
    }
    case zavo::arg_type::String:
    case zavo::arg_type::Object:
      WriteCode(out, value.Type() == zavo::arg_type::String ? arg_code_t::String : arg_code_t::Object);
      WriteWireText(out, TextOf(value));
      return true;
    case zavo::arg_type::BinBuffer: {
      const char* bytes = value.Bytes();
      const auto n = static_cast<std::uint16_t>(bytes != nullptr ? value.length & 0xFFFF : 0);
      WriteCode(out, arg_code_t::BinBuffer);
      out.Write(n);
      out.Write(bytes, n);
      return true;
    }
    case zavo::arg_type::Null:
      WriteCode(out, arg_code_t::Null);
      return true;
    default:
      return false;
  }
}

}  // namespace

void WriteArgument(RakNet::BitStream& out, const zavo::arg_t& value) {
  if (value.Type() != zavo::arg_type::Entity) {
    WriteValue(out, value);
    return;
  }
  // A kind code above 10 would read as another value's code on the client.
  const std::uint8_t kind = value.EntityKind();
  const std::uint16_t id = value.EntityId();
  if (id == kNoEntityId || kind >= kEntityKindCount) {
    WriteCode(out, arg_code_t::Null);
  } else {
    WriteEntity(out, kind, id);
  }
}

void WriteArguments(RakNet::BitStream& out, const zavo::arg_t* values, int count) {
  const int n = values == nullptr ? 0 : std::clamp(count, 0, 0xFFFF);
  out.Write(static_cast<std::uint16_t>(n));
  for (int i = 0; i < n; ++i) WriteArgument(out, values[i]);
}

void WriteSharedValue(RakNet::BitStream& out, const zavo::arg_t& value) {
  if (value.Type() == zavo::arg_type::Entity) {
    const Entity* entity = GetEntity(value);
    if (entity != nullptr) {
      WriteEntity(out, static_cast<std::uint8_t>(entity->GetType()), entity->GetId());
    } else {
      WriteCode(out, arg_code_t::Null);
    }
    return;
  }
  if (!WriteValue(out, value)) WriteCode(out, arg_code_t::Null);
}

}  // namespace qor
