#pragma once
// The wire form of argument values inside game messages: one code byte of
// arg_code_t, then the value. Client calls and procedure answers write cells
// as they are (WriteArgument); shared variables check that a referenced
// entity still exists (WriteSharedValue).

#include <cstdint>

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

// One value. Texts run to their first NUL and are cut at 65535 bytes on a
// UTF-8 boundary; a binary value writes the low 16 bits of its length and
// that many bytes. An entity reference writes its kind and id unchecked, or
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
