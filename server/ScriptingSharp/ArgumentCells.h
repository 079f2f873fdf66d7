#pragma once
// How the natives write one argument cell from the plain values managed code
// passes: the push natives write list cells this way, the typed shared-data
// setters a cell of their own. Every writer first frees the bytes the cell
// owned.

#include <cstdint>

#include "zavo/Arguments.h"

namespace bridge {

// A text the caller may pass as null: null reads as empty.
inline const char* TextOrEmpty(const char* text) noexcept { return text != nullptr ? text : ""; }

inline void WriteNull(zavo::arg_t& cell) noexcept { cell.SetNull(); }
inline void WriteInt32(zavo::arg_t& cell, std::int32_t value) noexcept { cell.SetInt32(value); }
inline void WriteInt64(zavo::arg_t& cell, std::int64_t value) noexcept { cell.SetInt64(value); }
inline void WriteFloat(zavo::arg_t& cell, float value) noexcept { cell.SetFloat(value); }
inline void WriteVector(zavo::arg_t& cell, float x, float y, float z) noexcept { cell.SetVector(x, y, z); }
// Byte 0 the kind, bytes 1-2 the identifier, the rest zero.
inline void WriteEntity(zavo::arg_t& cell, std::uint16_t id, std::uint8_t kind) noexcept {
  cell.SetEntity(kind, id);
}
inline void WriteBoolean(zavo::arg_t& cell, bool value) noexcept { cell.SetBool(value); }
// A copy of the NUL-terminated text (null: empty).
void WriteString(zavo::arg_t& cell, const char* text);
// A copy of the JSON text, unchanged (null: empty).
void WriteObject(zavo::arg_t& cell, const char* json);
// A copy of `length` bytes. Length 0 or less, or no bytes, makes a null cell;
// every other length is kept whole (the wire writer applies its own limit).
void WriteBinary(zavo::arg_t& cell, const void* data, std::int32_t length);
// One MessagePack value unpacked from the bytes and stored as an object cell
// holding its printed text. Bytes that are not one whole value (or that nest
// deeper than kMaxMsgPackDepth) make a null cell.
inline constexpr std::uint32_t kMaxMsgPackDepth = 256;
void WriteMsgPack(zavo::arg_t& cell, const void* data, std::int32_t length);

}  // namespace bridge
