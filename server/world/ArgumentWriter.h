#pragma once
// The wire form of argument values inside game messages: one code byte of
// arg_code_t, then the value. Client calls and procedure answers write cells
// as they are (WriteArgument); shared variables check that a referenced
// entity still exists (WriteSharedValue).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zavo/Arguments.h"

namespace RakNet {
class BitStream;
}

namespace qor {

// 0 to 10 are entity kinds (a u16 id follows).
enum class arg_code_t : std::uint8_t {
  Int32 = 15,
  Int64 = 16,
  Boolean = 17,
  Float = 18,
  String = 19,
  Object = 20,
  BinBuffer = 24,
  Vector = 25,
  Null = 26,
};

// The longest binary value a message can carry (its count is 16 bits).
inline constexpr std::size_t kMaxWireBinaryBytes = 0xFFFF;

// The pieces every argument writer uses: a code byte with its fixed payload
// (an entity kind 0-10 with its u16 id, or a scalar code); a text as code 19
// (cut at 65535 bytes on a UTF-8 boundary) or JSON as code 20 (JSON that does
// not fit is written as Null: a cut text would not parse); binary bytes as
// code 24, or as Null when there are none or more than fit a count.
void WriteArgumentFixed(RakNet::BitStream& out, std::uint8_t code, const void* payload, std::size_t n);
void WriteArgumentText(RakNet::BitStream& out, arg_code_t code, std::string_view text);
void WriteArgumentBinary(RakNet::BitStream& out, const void* bytes, std::size_t n);

// One value. Texts run to their first NUL and are written as above; a
// binary value of 1 to 65535 bytes writes its length and the bytes, any
// other length Null. An entity reference writes its kind and id unchecked, or
// Null for id 0xFFFF and for a kind code above 10. Tag 7 and tags above 10
// write nothing.
void WriteArgument(RakNet::BitStream& out, const zavo::arg_t& value);
// u16 count, then each value; a null list or count 0 writes the count alone.
void WriteArguments(RakNet::BitStream& out, const zavo::arg_t* values, int count);
// A shared variable's value: as WriteArgument, except that an entity
// reference is written only while the entity exists (else Null) and a tag
// outside the table is written as Null.
void WriteSharedValue(RakNet::BitStream& out, const zavo::arg_t& value);

}  // namespace qor
