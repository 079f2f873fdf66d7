#include "server/world/ArgumentReader.h"

#include <algorithm>
#include <string>

#include "server/world/ArgumentWriter.h"
#include "server/world/Entity.h"

namespace qor {

namespace {

constexpr std::uint8_t kLastEntityCode = 10;

template <typename T>
T ReadOr0(RakNet::BitStreamView& in) {
  T value{};
  in.Read(value);
  return value;
}

// A text or JSON value: an owned copy of n bytes; bytes missing at the end of
// the message arrive as zeros.
void ReadText(RakNet::BitStreamView& in, zavo::arg_t& cell, bool object, bool& owns) {
  const auto n = ReadOr0<std::uint16_t>(in);
  std::string text(n, '\0');
  if (n > 0) in.Read(text.data(), n);
  if (object) {
    cell.SetObject(text);
  } else {
    cell.SetString(text);
  }
  owns = true;
}

// False when the message holds fewer bytes than announced.
bool ReadBinary(RakNet::BitStreamView& in, zavo::arg_t& cell, bool& owns) {
  const auto n = ReadOr0<std::uint16_t>(in);
  in.AlignReadToByteBoundary();
  if (n == 0) return true;  // an empty buffer is null, as the cell has it
  if (in.GetNumberOfUnreadBits() < std::size_t{n} * 8) return false;
  cell.SetBinary(in.GetData() + in.GetReadOffset() / 8, n);
  in.IgnoreBytes(n);
  owns = true;
  return true;
}

void ReadEntity(RakNet::BitStreamView& in, zavo::arg_t& cell, std::uint8_t kind) {
  std::uint16_t id = 0;
  if (!in.Read(id)) return;
  zavo::arg_t probe;
  probe.SetEntity(kind, id);
  if (const Entity* entity = GetEntity(probe)) cell.SetEntity(kind, id, entity);
}

// One value for `code` into the cell; false when a binary value is damaged.
bool ReadValue(RakNet::BitStreamView& in, zavo::arg_t& cell, std::uint8_t code, bool& owns) {
  if (code <= kLastEntityCode) {
    ReadEntity(in, cell, code);
    return true;
  }
  switch (static_cast<arg_code_t>(code)) {
    case arg_code_t::Int32:
      cell.SetInt32(ReadOr0<std::int32_t>(in));
      return true;
    case arg_code_t::Int64:
      cell.SetInt64(ReadOr0<std::int64_t>(in));
      return true;
    case arg_code_t::Boolean:
      cell.SetBool(ReadOr0<std::uint8_t>(in) == 1);
      return true;
    case arg_code_t::Float:
      cell.SetFloat(ReadOr0<float>(in));
      return true;
    case arg_code_t::String:
    case arg_code_t::Object:
      ReadText(in, cell, code == static_cast<std::uint8_t>(arg_code_t::Object), owns);
      return true;
    case arg_code_t::BinBuffer:
      return ReadBinary(in, cell, owns);
    case arg_code_t::Vector: {
      const auto x = ReadOr0<float>(in);
      const auto y = ReadOr0<float>(in);
      const auto z = ReadOr0<float>(in);
      cell.SetVector(x, y, z);
      return true;
    }
    default:
      return true;  // null and codes without a value: the cell stays null
  }
}

}  // namespace

int ReadArguments(RakNet::BitStreamView& in, zavo::arg_t* cells, int first, int count, bool& owns) {
  std::uint8_t code = 0;
  if (first >= count || !in.Read(code)) return first;
  for (int i = first;; ++i) {
    cells[i].SetNull();
    if (!ReadValue(in, cells[i], code, owns)) return 0;
    if (i == count - 1) return count;
    if (!in.Read(code)) return i + 1;
  }
}

int ClampArgumentLimit(std::int64_t setting) {
  return static_cast<int>(std::clamp<std::int64_t>(setting, 100, 0xFFFF));
}

}  // namespace qor
