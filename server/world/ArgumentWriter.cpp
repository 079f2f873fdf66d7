/*
 * Turns argument cells into the wire form that ReadArguments reads back: a code byte, then the
 * payload that code calls for. WriteArguments puts a 16-bit count in front and sends each cell
 * through WriteArgument, which handles entities itself and leaves the other tags to WriteValue.
 * WriteSharedValue takes the same path for a single value but looks its entity up first. Values
 * that cannot be sent, such as an empty binary, go out as Null so that the values after them keep
 * their places.
 */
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
  // The view points into the cell, which must outlive it. For the 5 bytes "ab", NUL, "cd" it is 2
  // long; without a NUL it ends at the cell's length.
  const char* text = value.Bytes();
  if (text == nullptr) return {};
  return std::string_view(text, strnlen(text, value.length));
}

void WriteFixed(RakNet::BitStream& out, arg_code_t code, const void* payload, std::size_t n) {
  WriteArgumentFixed(out, static_cast<std::uint8_t>(code), payload, n);
}

void WriteEntity(RakNet::BitStream& out, std::uint8_t kind, std::uint16_t id) {
  WriteArgumentFixed(out, kind, &id, sizeof id);
}

// Writes every tag but Entity; false for a tag outside the table.
bool WriteValue(RakNet::BitStream& out, const zavo::arg_t& value) {
  // These payload widths must equal what ReadValue reads for the same code: the wire carries no
  // length for them, so a difference would shift every later value.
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
      WriteArgumentText(out, value.Type() == zavo::arg_type::String ? arg_code_t::String : arg_code_t::Object,
                        TextOf(value));
      return true;
    case zavo::arg_type::BinBuffer: {
      const char* bytes = value.Bytes();
      WriteArgumentBinary(out, bytes, bytes != nullptr ? value.length : 0);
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

void WriteArgumentFixed(RakNet::BitStream& out, std::uint8_t code, const void* payload, std::size_t n) {
  // Room for the code and 12 payload bytes: a Vector fills all 13, an Int32 uses 5. A longer
  // payload is cut to 12.
  unsigned char bytes[13];
  bytes[0] = code;
  std::memcpy(bytes + 1, payload, std::min<std::size_t>(n, sizeof bytes - 1));
  AppendBytes(out, bytes, std::min<std::size_t>(n, sizeof bytes - 1) + 1);
}

void WriteArgumentText(RakNet::BitStream& out, arg_code_t code, std::string_view text) {
  // A JSON text cut short would no longer parse, so one above the limit is replaced by Null as a
  // whole. A String goes to WriteWireText at any length.
  if (code == arg_code_t::Object && text.size() > kMaxWireTextBytes) {
    WriteCode(out, arg_code_t::Null);
    return;
  }
  WriteCode(out, code);
  WriteWireText(out, text);
}

void WriteArgumentBinary(RakNet::BitStream& out, const void* bytes, std::size_t n) {
  // A count of 0 is refused by every reader, and a longer value cannot be counted.
  if (bytes == nullptr || n == 0 || n > kMaxWireBinaryBytes) {
    WriteCode(out, arg_code_t::Null);
    return;
  }
  WriteCode(out, arg_code_t::BinBuffer);
  out.Write(static_cast<std::uint16_t>(n));
  out.Write(static_cast<const char*>(bytes), static_cast<unsigned int>(n));
}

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
  // The count sent is the clamped one and matches the loop: a null array or -1 gives 0, and 70000
  // gives 65535 with the rest left out.
  const int n = values == nullptr ? 0 : std::clamp(count, 0, 0xFFFF);
  out.Write(static_cast<std::uint16_t>(n));
  for (int i = 0; i < n; ++i) WriteArgument(out, values[i]);
}

void WriteSharedValue(RakNet::BitStream& out, const zavo::arg_t& value) {
  if (value.Type() == zavo::arg_type::Entity) {
    // Kind and id are taken from the entity found, not from the cell, so a reference whose entity
    // is gone becomes Null.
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
