#include "server/ScriptingSharp/ArgumentCells.h"

#include <cstddef>
#include <exception>
#include <msgpack.hpp>
#include <sstream>
#include <string>

namespace bridge {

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
