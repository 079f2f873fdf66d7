// The argument cell's byte layout (it is plug-in ABI) and its copy rules.

#include "zavo/Arguments.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zavo::arg_t;
using zavo::arg_type;

// Copies the cell out as raw memory so the tests can compare every byte. Bytes 0 to 7 are the
// value, 8 to 11 the length and 12 the type tag.
std::array<unsigned char, 13> BytesOf(const arg_t& cell) {
  std::array<unsigned char, 13> raw{};
  std::memcpy(raw.data(), &cell, raw.size());
  return raw;
}

TEST(ArgumentCell, IsAPacked13ByteRecordInContiguousArrays) {
  EXPECT_EQ(sizeof(arg_t), 13u);
  EXPECT_EQ(alignof(arg_t), 1u);
  arg_t cells[3];
  // Two cells of 13 bytes lie between the first and the third. Padding each cell to 16 bytes would
  // give 32 and break any code that walks the array with the packed size.
  EXPECT_EQ(reinterpret_cast<const char*>(&cells[2]) - reinterpret_cast<const char*>(&cells[0]), 26);
}

TEST(ArgumentCell, ScalarLayouts) {
  arg_t cell;
  // A new cell is null: all bytes zero except the tag, 9.
  EXPECT_EQ(BytesOf(cell), (std::array<unsigned char, 13>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));

  cell.SetInt32(-2);
  // -2 is 0xFFFFFFFE, stored low byte first. The sign is not extended into bytes 4 to 7, which
  // stay zero.
  EXPECT_EQ(BytesOf(cell), (std::array<unsigned char, 13>{0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cell.AsInt32(), -2);

  cell.SetInt64(0x0102030405060708LL);
  EXPECT_EQ(BytesOf(cell), (std::array<unsigned char, 13>{8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(cell.AsInt64(), 0x0102030405060708LL);

  cell.SetFloat(1.0f);  // 0x3F800000
  // The cell still held the 64-bit value, with 4, 3, 2, 1 in bytes 4 to 7. The zeros expected
  // there show that a shorter value clears what the longer one left behind.
  EXPECT_EQ(BytesOf(cell), (std::array<unsigned char, 13>{0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 2}));

  cell.SetBool(true);
  // Only the first value byte and the tag are checked here.
  EXPECT_EQ(BytesOf(cell)[0], 1);
  EXPECT_EQ(BytesOf(cell)[12], 4);
  EXPECT_TRUE(cell.AsBool());
}

TEST(ArgumentCell, VectorFillsTwelveBytesOverTheLength) {
  arg_t cell;
  cell.SetVector(1.0f, 2.0f, -2.0f);  // 0x3F800000, 0x40000000, 0xC0000000
  // The z component lies in bytes 8 to 11, where other types keep their length. The length of a
  // vector cell is therefore part of a float and must not be read as a size.
  EXPECT_EQ(BytesOf(cell),
            (std::array<unsigned char, 13>{0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 5}));
  float x, y, z;
  cell.GetVector(x, y, z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(z, -2.0f);
}

TEST(ArgumentCell, EntityHoldsKindAndIdAndAnOptionalCache) {
  arg_t cell;
  cell.SetEntity(7, 0x1234);
  // The kind is byte 0 and the id follows in bytes 1 and 2, low byte first. Without a cached
  // pointer the bytes from 3 on are zero.
  EXPECT_EQ(BytesOf(cell), (std::array<unsigned char, 13>{7, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}));
  EXPECT_EQ(cell.EntityKind(), 7);
  EXPECT_EQ(cell.EntityId(), 0x1234);

  int entity = 0;
  cell.SetEntity(1, 2, &entity);
  const auto raw = BytesOf(cell);
  const void* cached = nullptr;
  // The pointer starts at offset 3, which is not aligned for a pointer, so it is copied out with
  // memcpy and not read through a cast.
  std::memcpy(&cached, raw.data() + 3, sizeof cached);
  EXPECT_EQ(cached, &entity);
  EXPECT_EQ(cell.EntityId(), 2);
}

TEST(ArgumentCell, OwnedTextKeepsATrailingNulOutsideTheLength) {
  arg_t cell;
  // The explicit length keeps the NUL in the middle; built from the literal alone, the string
  // would end after "a". The length of 3 counts that inner NUL but not the terminator at index 3.
  cell.SetString(std::string("a\0b", 3));
  EXPECT_EQ(cell.Type(), arg_type::String);
  EXPECT_EQ(cell.length, 3u);
  EXPECT_EQ(cell.View(), std::string_view("a\0b", 3));
  EXPECT_EQ(cell.Bytes()[3], '\0');

  // An empty text still owns a buffer with its terminator, so Bytes() can be used as a C string.
  // Empty binary data behaves differently and turns the cell into null.
  cell.SetString("");
  EXPECT_EQ(cell.length, 0u);
  ASSERT_NE(cell.Bytes(), nullptr);
  EXPECT_EQ(cell.Bytes()[0], '\0');
}

// One row of the copy table. The cell comes from a function, so each case builds its own source;
// lambdas without captures convert to this pointer type.
struct CopyCase {
  const char* name;
  arg_t (*make)();
  arg_type expectedType;
  std::size_t expectedLength;
};

arg_t MakeBinary(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  // The bytes follow a pattern, so a copy that is shifted or cut short differs from its source.
  // The cast wraps at 256: index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  arg_t cell;
  cell.SetBinary(bytes.data(), bytes.size());
  return cell;
}

// A cell as another producer may hand it over: owned tag, no bytes.
arg_t MakeOwnedWithoutBytes(arg_type tag, std::uint32_t length) {
  arg_t cell;
  // The fields are set directly because a setter would also provide bytes. Bytes() stays null even
  // when the length claims 4.
  cell.type = tag;
  cell.length = length;
  return cell;
}

// The sizes lie around multiples of 65536 because their low 16 bits mislead: 65536 and 131072 look
// like 0 there and 65537 like 1. A copy that judged emptiness by those bits would turn the first
// two into null.
const CopyCase kCopyCases[] = {
    {"string", [] { arg_t c; c.SetString("hello"); return c; }, arg_type::String, 5},
    {"object", [] { arg_t c; c.SetObject("{\"a\":1}"); return c; }, arg_type::Object, 7},
    {"string without bytes copies as empty text", [] { return MakeOwnedWithoutBytes(arg_type::String, 4); },
     arg_type::String, 0},
    {"binary of 3 bytes", [] { return MakeBinary(3); }, arg_type::BinBuffer, 3},
    {"binary without bytes is null", [] { return MakeOwnedWithoutBytes(arg_type::BinBuffer, 0); }, arg_type::Null,
     0},
    // Lengths that are non-zero multiples of 65536 stay binary: a copy never
    // silently drops a value.
    {"binary of 65536 bytes", [] { return MakeBinary(65536); }, arg_type::BinBuffer, 65536},
    {"binary of 131072 bytes", [] { return MakeBinary(131072); }, arg_type::BinBuffer, 131072},
    {"binary of 65537 bytes", [] { return MakeBinary(65537); }, arg_type::BinBuffer, 65537},
};

// Runs each case through both copy assignment and copy construction, which must agree on type and
// length. The assignment target already owns a text, so replacing old contents is covered too.
TEST(ArgumentCell, CopyRules) {
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.name);
    const arg_t source = c.make();
    arg_t target;
    target.SetString("previous value");  // replaced (and freed) by the copy
    target = source;
    EXPECT_EQ(target.Type(), c.expectedType);
    EXPECT_EQ(target.length, c.expectedLength);
    // Null results own nothing and skip this block. A text copied from a source without bytes does
    // enter it, since the copy has a buffer of its own for the terminator.
    if (target.OwnsBytes()) {
      ASSERT_NE(target.Bytes(), nullptr);
      EXPECT_NE(target.Bytes(), source.Bytes()) << "a copy owns its own bytes";
      EXPECT_EQ(target.Bytes()[target.length], '\0');
      // A source without bytes may still announce a length, so its view is compared only when
      // there is something to view.
      if (source.Bytes()) {
        EXPECT_EQ(target.View(), source.View());
      }
    }
    const arg_t constructed(source);
    EXPECT_EQ(constructed.Type(), c.expectedType);
    EXPECT_EQ(constructed.length, c.expectedLength);
  }
}

// The length decides, not the pointer: a valid pointer with length 0 still gives null, and the
// text held before is dropped. The array has one element because C++ has no arrays of size zero.
TEST(ArgumentCell, EmptyBinaryIsNullWhenSet) {
  arg_t cell;
  cell.SetString("x");
  const unsigned char none[1] = {};
  cell.SetBinary(none, 0);
  EXPECT_TRUE(cell.IsNull());
  EXPECT_EQ(cell.Bytes(), nullptr);
}

TEST(ArgumentCell, NonOwningTagsCopyAllTheirBytes) {
  arg_t source;
  // The vector reaches into the length bytes, so a copy that took over only the eight value bytes
  // would lose z.
  source.SetVector(1.5f, -3.0f, 7.25f);
  arg_t target;
  target = source;
  EXPECT_EQ(BytesOf(target), BytesOf(source));

  arg_t unknown;  // tag 7 is not used by the server; it is copied as it is
  unknown.type = static_cast<arg_type>(7);
  // Odd contents show that nothing is interpreted: a copy that took the value for a pointer to 99
  // owned bytes would read from an invalid address.
  unknown.length = 99;
  unknown.value[0] = 42;
  arg_t copy(unknown);
  EXPECT_EQ(BytesOf(copy), BytesOf(unknown));
}

TEST(ArgumentCell, SelfAssignmentAndMovesKeepOneOwner) {
  arg_t cell;
  cell.SetString("keep me");
  arg_t& alias = cell;
  // Assigning through a reference reaches the self-assignment path without naming the same
  // variable on both sides. Freeing the old text before copying would destroy the source here.
  cell = alias;
  EXPECT_EQ(cell.View(), "keep me");

  arg_t moved(std::move(cell));
  EXPECT_EQ(moved.View(), "keep me");
  EXPECT_TRUE(cell.IsNull());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_EQ(cell.Bytes(), nullptr);

  arg_t target;
  target.SetObject("[]");
  target = std::move(moved);
  EXPECT_EQ(target.View(), "keep me");
  EXPECT_TRUE(moved.IsNull());  // NOLINT(bugprone-use-after-move)

  std::vector<arg_t> grown(1);
  grown[0].SetString("survives growth");
  // The vector outgrows its storage several times and has to transfer the first cell each time.
  // Its text must survive while the old cells are destroyed.
  for (int i = 0; i < 100; ++i) grown.emplace_back();
  EXPECT_EQ(grown[0].View(), "survives growth");
}

// The list is a count and a pointer to cells that live elsewhere, here on the stack, so the cells
// must outlive it. A default list is empty. The size of 16 bytes assumes 8-byte pointers.
TEST(ArgumentList, ViewsCellsWithoutOwningThem) {
  arg_t cells[2];
  cells[0].SetInt32(1);
  cells[1].SetInt32(2);
  const zavo::args_t list{2, cells};
  int sum = 0;
  for (const arg_t& a : list) sum += a.AsInt32();
  EXPECT_EQ(sum, 3);
  EXPECT_EQ(list[1].AsInt32(), 2);
  EXPECT_TRUE(zavo::args_t{}.empty());
  EXPECT_EQ(sizeof(zavo::args_t), 16u);
}

}  // namespace
