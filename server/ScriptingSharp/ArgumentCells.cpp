#include "server/ScriptingSharp/ArgumentCells.h"

#include <cstddef>
#include <exception>
#include <msgpack.hpp>
#include <sstream>
#include <string>

namespace bridge {

void WriteNull(zavo::arg_t& cell) noexcept { cell.SetNull(); }
void WriteInt32(zavo::arg_t& cell, std::int32_t value) noexcept { cell.SetInt32(value); }
void WriteInt64(zavo::arg_t& cell, std::int64_t value) noexcept { cell.SetInt64(value); }
void WriteFloat(zavo::arg_t& cell, float value) noexcept { cell.SetFloat(value); }
void WriteVector(zavo::arg_t& cell, float x, float y, float z) noexcept { cell.SetVector(x, y, z); }
void WriteEntity(zavo::arg_t& cell, std::uint16_t id, std::uint8_t kind) noexcept { cell.SetEntity(kind, id); }
void WriteBoolean(zavo::arg_t& cell, bool value) noexcept { cell.SetBool(value); }
void WriteString(zavo::arg_t& cell, const char* text) { cell.SetString(TextOrEmpty(text)); }
void WriteObject(zavo::arg_t& cell, const char* json) { cell.SetObject(TextOrEmpty(json)); }

void WriteBinary(zavo::arg_t& cell, const void* data, std::int32_t length) {
  if (length <= 0 || data == nullptr) {
    cell.SetNull();
    return;
  }
  cell.SetBinary(data, static_cast<std::size_t>(length));
}

void WriteMsgPack(zavo::arg_t& cell, const void* data, std::int32_t length) {
  if (length <= 0 || data == nullptr) {
    cell.SetNull();
    return;
  }
  const auto size = static_cast<std::size_t>(length);
  // No element count or byte length can be larger than the input itself: a
  // value that claims more is cut short anyway, and the bound keeps it from
  // reserving memory for what is not there. The depth bound keeps printing
  // (which recurses) within the stack.
  const msgpack::unpack_limit limit(size, size, size, size, size, kMaxMsgPackDepth);
  std::string printed;
  try {
    msgpack::object_handle handle = msgpack::unpack(static_cast<const char*>(data), size, nullptr, nullptr, limit);
    std::ostringstream out;
    out << handle.get();
    printed = std::move(out).str();
  } catch (const std::exception&) {
    // Not one whole MessagePack value ("insufficient bytes", "parse error",
    // a limit): nothing usable to print.
    cell.SetNull();
    return;
  }
  cell.SetObject(printed);
}

}  // namespace bridge
