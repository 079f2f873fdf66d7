/*
 * Checks the bit stream and its view at the level of single bits: when memory is taken, which
 * bytes a write produces, and where the read position stands after a read that fails. Writes are
 * compared with literal bytes or bit strings, so an error made alike by writer and reader cannot
 * hide. AllocationSpy swaps the allocation hooks to count heap blocks, and the typed ReadBounds
 * tests run the same reads on the owning stream and on the view. A seeded random round trip at the
 * end covers mixtures the tables do not list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"
#include "raknet/RakMemoryOverride.h"

using RakNet::BitSize_t;
using RakNet::BitStream;
using RakNet::BitStreamView;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A partly used last byte is included whole, so expected values must spell out its unused low bits
// as zero: three bits 101 compare as A0.
Bytes UsedBytes(const BitStream& s) { return Bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()); }

// The stream's used bits as '0'/'1' characters, spaces ignored on comparison.
template <class S>
std::string BitString(const S& s) {
  // Bit 0 of the stream is the high bit of the first byte, so A0 with three bits used gives "101".
  std::string out;
  for (BitSize_t i = 0; i < s.GetNumberOfBitsUsed(); ++i) out += (s.GetData()[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
  return out;
}

std::string Squash(std::string s) {
  std::erase(s, ' ');
  return s;
}

// Counts the blocks streams take from the allocation hooks.
struct AllocationSpy {
  // The hooks are plain function pointers without a context argument, so the counts have to be
  // static. The constructor clears them, which means a second spy would also reset the counts of
  // the first.
  static inline int mallocs = 0;
  static inline std::size_t lastMallocSize = 0;
  static inline int reallocs = 0;
  static inline std::size_t lastReallocSize = 0;

  static void* Malloc(size_t size, const char*, unsigned) {
    ++mallocs;
    lastMallocSize = size;
    return std::malloc(size);
  }
  static void* Realloc(void* p, size_t size, const char*, unsigned) {
    ++reallocs;
    lastReallocSize = size;
    return std::realloc(p, size);
  }

  AllocationSpy() {
    mallocs = reallocs = 0;
    lastMallocSize = lastReallocSize = 0;
    // The old hooks are read before the new ones are set; the other way round, the destructor
    // would restore the spy itself.
    oldMalloc = GetMalloc_Ex();
    oldRealloc = GetRealloc_Ex();
    SetMalloc_Ex(Malloc);
    SetRealloc_Ex(Realloc);
  }
  ~AllocationSpy() {
    SetMalloc_Ex(oldMalloc);
    SetRealloc_Ex(oldRealloc);
  }
  void* (*oldMalloc)(size_t, const char*, unsigned);
  void* (*oldRealloc)(void*, size_t, const char*, unsigned);
};

TEST(BitStreamGrowth, InlineBufferThenOneHeapBlock) {
  AllocationSpy spy;
  BitStream s;
  EXPECT_EQ(s.GetNumberOfBitsAllocated(), 2048u);
  for (int i = 0; i < 256; ++i) s.Write(static_cast<std::uint8_t>(i));
  EXPECT_EQ(s.GetNumberOfBitsUsed(), 2048u);
  EXPECT_EQ(spy.mallocs, 0);

  // The 2,048 inline bits are full, so this bit forces growth. The needed 2,049 bits are doubled
  // to 4,098, which takes 512.25 bytes and is rounded up to 513.
  s.Write1();  // bit 2,049
  EXPECT_EQ(spy.mallocs, 1);
  EXPECT_EQ(spy.lastMallocSize, 513u);
  EXPECT_EQ(s.GetNumberOfBitsAllocated(), 4098u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(s.GetData()[i], i) << "inline bytes carried over";
  EXPECT_EQ(s.GetData()[256], 0x80);

  // Reset keeps the block: refilling allocates nothing.
  s.Reset();
  // 300 bytes are 2,400 bits, more than the inline room but within the 4,098 kept, so a Reset that
  // dropped the block would show as a second allocation.
  for (int i = 0; i < 300; ++i) s.Write(static_cast<std::uint8_t>(i));
  EXPECT_EQ(spy.mallocs, 1);
  EXPECT_EQ(spy.reallocs, 0);
}

// Byte blocks written at a byte boundary within the room the stream holds
// are copied in place; one that ends a byte past the room, or starts off a
// byte boundary, takes the growing, bit-shifting path. Either way the bytes
// read back as written and nothing before them changes.
TEST(BitStreamGrowth, ByteBlocksUpToAndPastTheRoomHeld) {
  struct Case {
    const char* name;
    BitSize_t startBits;  // written first, as zero bits
    unsigned blockBytes;
    int mallocs;
  };
  // The room is 256 bytes. 200 + 56 fills it exactly and 200 + 57 needs a block. Off a boundary
  // the count is in bits: 3 + 1,600 fits, while 1 + 2,048 is one bit too many.
  const Case cases[] = {
      {"ends at the last inline byte", 8 * 200, 56, 0},
      {"ends one byte past it", 8 * 200, 57, 1},
      {"fills the room from the start", 0, 256, 0},
      {"off a byte boundary, within the room", 3, 200, 0},
      {"off a byte boundary, one bit past the room", 1, 256, 1},
      {"empty block", 8 * 256, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllocationSpy spy;
    BitStream s;
    ASSERT_EQ(s.GetNumberOfBitsAllocated(), 2048u);
    for (BitSize_t i = 0; i < c.startBits; ++i) s.Write0();
    Bytes block(c.blockBytes);
    for (unsigned i = 0; i < c.blockBytes; ++i) block[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    s.Write(block.data(), c.blockBytes);
    EXPECT_EQ(spy.mallocs, c.mallocs);
    EXPECT_EQ(s.GetNumberOfBitsUsed(), c.startBits + 8 * c.blockBytes);
    // The bits before the block are read first, both to prove they are still zero and to bring the
    // read position to the block.
    for (BitSize_t i = 0; i < c.startBits; ++i) {
      bool bit = true;
      ASSERT_TRUE(s.Read(bit));
      ASSERT_FALSE(bit) << "bit " << i;
    }
    Bytes back(c.blockBytes);
    if (c.blockBytes > 0) ASSERT_TRUE(s.Read(reinterpret_cast<char*>(back.data()), c.blockBytes));
    EXPECT_EQ(back, block);
  }
}

TEST(BitStreamGrowth, DoublesUpToOneMebibitThenAddsOneMebibit) {
  struct Case {
    BitSize_t needed;
    BitSize_t capacity;
  };
  // 1,048,576 bits is the last size that doubles. One bit more gets a fixed 1,048,576 added,
  // giving 2,097,153 instead of 2,097,154, so the two rules can be told apart at the border.
  for (const Case& c : {Case{1048576, 2097152}, Case{1048577, 2097153}, Case{3000, 6000}}) {
    BitStream s;
    s.AddBitsAndReallocate(c.needed);
    EXPECT_EQ(s.GetNumberOfBitsAllocated(), c.capacity) << c.needed;
  }
  // A heap stream grows by reallocation to the rounded-up byte count.
  AllocationSpy spy;
  BitStream s(1000);
  EXPECT_EQ(spy.lastMallocSize, 1000u);
  EXPECT_EQ(s.GetNumberOfBitsAllocated(), 8000u);
  s.AddBitsAndReallocate(8001);
  EXPECT_EQ(spy.reallocs, 1);
  EXPECT_EQ(spy.lastReallocSize, 2001u);  // ceil(16002 / 8)
  EXPECT_EQ(s.GetNumberOfBitsAllocated(), 16002u);
}

TEST(BitStreamConstruction, CopiedBytesInlineBelow256HeapFrom256) {
  Bytes src(300);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7);
  struct Case {
    unsigned length;
    int mallocs;
    BitSize_t capacity;
  };
  // A copy of 256 bytes goes to the heap although the inline buffer could hold it; the border is
  // below 256, not at it. Zero bytes give a stream with no buffer and no capacity, and 257 bytes
  // give 257 * 8 = 2,056 bits.
  for (const Case& c : {Case{0, 0, 0}, Case{255, 0, 2048}, Case{256, 1, 2048}, Case{257, 1, 2056}}) {
    AllocationSpy spy;
    BitStream s(src.data(), c.length, true);
    EXPECT_EQ(spy.mallocs, c.mallocs) << c.length;
    if (c.mallocs) {
      EXPECT_EQ(spy.lastMallocSize, c.length);
    }
    EXPECT_EQ(s.GetNumberOfBitsUsed(), c.length * 8);
    EXPECT_EQ(s.GetNumberOfBitsAllocated(), c.capacity);
    if (c.length == 0) {
      EXPECT_EQ(s.GetData(), nullptr);
    } else {
      EXPECT_NE(s.GetData(), src.data());
    }
    if (c.length > 0) {
      EXPECT_EQ(0, std::memcmp(s.GetData(), src.data(), c.length));
    }
  }
  BitStream borrowed(src.data(), 10, false);
  EXPECT_EQ(borrowed.GetData(), src.data());

  // Used length and capacity are given apart, the first in bits and the second in bytes: 13 bits
  // used of 10 bytes, so 80 bits allocated.
  BitStream fromData;
  fromData.BitStreamFromData(src.data(), 13, 10, false);
  EXPECT_EQ(fromData.GetData(), src.data());
  EXPECT_EQ(fromData.GetNumberOfBitsUsed(), 13u);
  EXPECT_EQ(fromData.GetNumberOfBitsAllocated(), 80u);
}

TEST(BitStreamConstruction, CopyAndMove) {
  BitStream big;
  for (int i = 0; i < 400; ++i) big.Write(static_cast<std::uint8_t>(i));
  // Moves the read position off zero, so the copy can be shown to take it along.
  big.IgnoreBytes(3);
  BitStream copy(big);
  EXPECT_NE(copy.GetData(), big.GetData());
  EXPECT_EQ(UsedBytes(copy), UsedBytes(big));
  EXPECT_EQ(copy.GetReadOffset(), 24u);

  // 400 bytes do not fit inline, so there is a heap block to hand over. The move passes on the
  // same pointer and leaves the source with no capacity, so the block has just one owner.
  unsigned char* block = big.GetData();
  BitStream moved(std::move(big));
  EXPECT_EQ(moved.GetData(), block);
  EXPECT_EQ(big.GetNumberOfBitsUsed(), 0u);
  EXPECT_EQ(big.GetNumberOfBitsAllocated(), 0u);

  // Four bytes stay in the inline buffer, which is part of the object. A move cannot pass that on
  // and has to copy the bytes, hence the different pointers.
  BitStream small;
  small.Write(std::uint32_t{0xAABBCCDD});
  BitStream smallCopy(small);
  BitStream smallMoved(std::move(small));
  EXPECT_EQ(UsedBytes(smallCopy), (Bytes{0xDD, 0xCC, 0xBB, 0xAA}));
  EXPECT_EQ(UsedBytes(smallMoved), (Bytes{0xDD, 0xCC, 0xBB, 0xAA}));
  EXPECT_NE(smallMoved.GetData(), small.GetData());
}

// Each case writes a sequence into a fresh stream and expects the exact bytes.
struct WriteCase {
  const char* name;
  std::function<void(BitStream&)> write;
  Bytes bytes;
  // Checked besides the bytes, because padding hides the length: three bits 101 and the full byte
  // A0 look the same.
  BitSize_t bits;
};

TEST(BitStreamWrite, BitPositionsOfMixedWrites) {
  const std::vector<WriteCase> cases = {
      {"three right-aligned bits", [](BitStream& s) { std::uint8_t v = 0x05; s.WriteBits(&v, 3); }, {0xA0}, 3},
      {"three left-aligned bits", [](BitStream& s) { std::uint8_t v = 0xA0; s.WriteBits(&v, 3, false); }, {0xA0}, 3},
      {"u32 at bit 0", [](BitStream& s) { s.Write(std::uint32_t{258}); }, {0x02, 0x01, 0x00, 0x00}, 32},
      {"u32 at bit 4",
       [](BitStream& s) {
         // After four ones, the bytes 02 01 00 00 are shifted by half a byte, giving F0 20 10 00
         // 00 with the last four bits unused.
         std::uint8_t ones = 0x0F;
         s.WriteBits(&ones, 4);
         s.Write(std::uint32_t{258});
       },
       {0xF0, 0x20, 0x10, 0x00, 0x00},
       36},
      {"bools", [](BitStream& s) { s.Write(true); s.Write(false); s.Write(true); s.Write1(); s.Write0(); }, {0xB0}, 5},
      {"bytes off a boundary",
       [](BitStream& s) {
         // The bit sequence 1 11111111 00000001 regroups into FF, 80 and a final single 1, which
         // is stored as 80.
         s.Write1();
         s.Write("\xFF\x01", 2);
       },
       {0xFF, 0x80, 0x80},
       17},
      {"aligned bytes skip zero bits",
       [](BitStream& s) {
         s.Write1();
         const std::uint8_t b[] = {0x12, 0x34};
         s.WriteAlignedBytes(b, 2);
       },
       {0x80, 0x12, 0x34},
       24},
      {"aligned vars",
       [](BitStream& s) {
         std::uint8_t a = 0x11;
         std::uint16_t b = 0x3322;
         std::uint32_t c = 0x77665544;
         s.WriteAlignedVar8(reinterpret_cast<char*>(&a));
         s.WriteAlignedVar16(reinterpret_cast<char*>(&b));
         s.WriteAlignedVar32(reinterpret_cast<char*>(&c));
       },
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
       56},
      {"aligned bytes safe cut to max",
       [](BitStream& s) { s.WriteAlignedBytesSafe("abcdef", 6, 2); },
       {0xF6, 'a', 'b'},  // compressed 6 = 1111 0110, then 2 bytes
       24},
      {"aligned bytes safe null", [](BitStream& s) { s.WriteAlignedBytesSafe(nullptr, 9, 9); }, {0xF0}, 8},
      {"pad to length",
       [](BitStream& s) {
         // The first call fills from bit 1 up to four bytes. The second asks for less than is
         // already there and must neither add nor cut anything.
         s.Write1();
         s.PadWithZeroToByteLength(4);
         s.PadWithZeroToByteLength(2);
       },
       {0x80, 0x00, 0x00, 0x00},
       32},
      {"float16 endpoints and middle",
       [](BitStream& s) {
         // A value is placed in its range and scaled to 0..65535, with values outside clamped to
         // the ends. 0.5 in 0..1 gives 32767.5, which is cut to 0x7FFF and stored low byte first
         // as FF 7F.
         s.WriteFloat16(-1.0f, -1.0f, 1.0f);
         s.WriteFloat16(5.0f, -1.0f, 1.0f);
         s.WriteFloat16(0.5f, 0.0f, 1.0f);
       },
       {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F},
       48},
      {"float16 below min", [](BitStream& s) { s.WriteFloat16(-9.0f, 0.0f, 1.0f); }, {0x00, 0x00}, 16},
  };
  for (const WriteCase& c : cases) {
    BitStream s;
    c.write(s);
    EXPECT_EQ(s.GetNumberOfBitsUsed(), c.bits) << c.name;
    EXPECT_EQ(UsedBytes(s), c.bytes) << c.name;
  }
}

TEST(BitStreamWrite, CompressedIntegers) {
  struct Case {
    const char* name;
    std::function<void(BitStream&)> write;
    const char* bits;
  };
  // From the highest byte down, a 1 stands for a dropped zero byte and a 0 ends the run, after
  // which the remaining bytes follow. If just the lowest byte is left, one more flag says whether
  // its upper half is zero, and then 4 or 8 bits follow. So 0x1234 is 1 1 0, then 34 and 12, and 5
  // is 111, 1, 0101.
  const std::vector<Case> cases = {
      {"u32 5", [](BitStream& s) { s.WriteCompressed(std::uint32_t{5}); }, "1111 0101"},
      {"u32 0x1234", [](BitStream& s) { s.WriteCompressed(std::uint32_t{0x1234}); },
       "110 00110100 00010010"},
      {"u32 0xF0", [](BitStream& s) { s.WriteCompressed(std::uint32_t{0xF0}); }, "111 0 11110000"},
      {"u32 max", [](BitStream& s) { s.WriteCompressed(std::uint32_t{0xFFFFFFFF}); },
       "0 11111111 11111111 11111111 11111111"},
      {"u16 0", [](BitStream& s) { s.WriteCompressed(std::uint16_t{0}); }, "1 1 0000"},
      {"u8 0x7", [](BitStream& s) { s.WriteCompressed(std::uint8_t{7}); }, "1 0111"},
      {"bool", [](BitStream& s) { s.WriteCompressed(true); }, "1"},
      {"signed -1", [](BitStream& s) {
         // With false as the last argument the bytes that can be dropped are FF instead of zero,
         // so a small negative number stays short: -1 takes 8 bits here but 33 in the typed form.
         std::int32_t v = -1;
         s.WriteCompressed(reinterpret_cast<unsigned char*>(&v), 32, false);
       }, "111 1 1111"},
      {"signed -300", [](BitStream& s) {
         std::int32_t v = -300;  // D4 FE FF FF
         s.WriteCompressed(reinterpret_cast<unsigned char*>(&v), 32, false);
       }, "11 0 11010100 11111110"},
      {"typed forms are unsigned", [](BitStream& s) { s.WriteCompressed(std::int32_t{-1}); },
       "0 11111111 11111111 11111111 11111111"},
  };
  for (const Case& c : cases) {
    BitStream s;
    c.write(s);
    EXPECT_EQ(BitString(s), Squash(c.bits)) << c.name;
  }
}

TEST(BitStreamRead, RightAlignedAndCompressedReadBack) {
  BitStream s;
  std::uint8_t three = 0x05;
  s.WriteBits(&three, 3);
  std::int32_t neg = -300;
  s.WriteCompressed(reinterpret_cast<unsigned char*>(&neg), 32, false);
  s.WriteCompressed(std::uint32_t{0x1234});

  // The stream stores no types or widths, so reads must repeat the widths and signedness of the
  // writes in the same order.
  std::uint8_t out = 0;
  ASSERT_TRUE(s.ReadBits(&out, 3, true));
  EXPECT_EQ(out, 0x05);
  std::int32_t negOut = 0;
  ASSERT_TRUE(s.ReadCompressed(reinterpret_cast<unsigned char*>(&negOut), 32, false));
  EXPECT_EQ(negOut, -300);
  std::uint32_t u = 0;
  ASSERT_TRUE(s.ReadCompressed(u));
  EXPECT_EQ(u, 0x1234u);

  // Reads the same three bits 101 again. Without right alignment they stay at the top of the byte,
  // 1010 0000, which is A0 and not 5.
  s.ResetReadPointer();
  out = 0;
  ASSERT_TRUE(s.ReadBits(&out, 3, false));
  EXPECT_EQ(out, 0xA0) << "left in the high bits without alignment";

  BitStream f;
  f.WriteFloat16(0.25f, -2.0f, 2.0f);
  float back = 0;
  ASSERT_TRUE(f.ReadFloat16(back, -2.0f, 2.0f));
  // The tolerance is one step of the 16-bit scale, the range of 4 divided by 65,535, since
  // encoding cuts off the fraction.
  EXPECT_NEAR(back, 0.25f, 4.0f / 65535.0f);
  float serialized = 1.5f;
  BitStream g;
  // The same call writes when its first argument is true and reads when it is false. The variable
  // is cleared in between, so the value can only come from the stream.
  g.SerializeFloat16(true, serialized, 0.0f, 2.0f);
  serialized = 0;
  ASSERT_TRUE(g.SerializeFloat16(false, serialized, 0.0f, 2.0f));
  EXPECT_NEAR(serialized, 1.5f, 2.0f / 65535.0f);
}

// Reads that find too few bits fail and leave the read position where it
// was; the same holds for the owning stream and the view.
template <class S>
class ReadBounds : public ::testing::Test {};
using StreamKinds = ::testing::Types<BitStream, BitStreamView>;
TYPED_TEST_SUITE(ReadBounds, StreamKinds);

// Wraps the bytes without copying them, so the vector has to outlive the stream and must not be
// resized while it is in use.
template <class S>
S Over(Bytes& bytes) {
  if constexpr (std::is_same_v<S, BitStream>) return S(bytes.data(), static_cast<unsigned>(bytes.size()), false);
  else return S(bytes.data(), static_cast<unsigned>(bytes.size()));
}

TYPED_TEST(ReadBounds, ShortReadsFailWithoutMoving) {
  using S = TypeParam;
  struct Case {
    const char* name;
    BitSize_t skipBits;  // read position before the read
    std::function<bool(S&)> read;
  };
  unsigned char buf[64];
  // The stream has 24 bits, and the cases sit just past that where they can: 3 + 22, 1 + 24 and 9
  // + 16 are all 25. In the last case 0xFFFFFFF0 + 32 wraps to 16 in 32-bit arithmetic, so a
  // bounds check that simply adds would let the read through.
  const std::vector<Case> cases = {
      {"ReadBits one more than left", 3, [&](S& s) { return s.ReadBits(buf, 22); }},
      {"ReadBits zero", 0, [&](S& s) { return s.ReadBits(buf, 0); }},
      {"Read aligned", 8, [&](S& s) { return s.Read(reinterpret_cast<char*>(buf), 3); }},
      {"Read unaligned", 1, [&](S& s) { return s.Read(reinterpret_cast<char*>(buf), 3); }},
      {"typed u32", 0, [&](S& s) { std::uint32_t v; return s.Read(v); }},
      {"typed u16 at 9", 9, [&](S& s) { std::uint16_t v; return s.Read(v); }},
      {"bool at end", 24, [&](S& s) { bool v; return s.Read(v); }},
      {"ReadAlignedVar32", 0, [&](S& s) { return s.ReadAlignedVar32(reinterpret_cast<char*>(buf)); }},
      {"ReadAlignedVar16 at 16", 16, [&](S& s) { return s.ReadAlignedVar16(reinterpret_cast<char*>(buf)); }},
      {"ReadAlignedVar8 at end", 24, [&](S& s) { return s.ReadAlignedVar8(reinterpret_cast<char*>(buf)); }},
      {"float16 at 9", 9, [&](S& s) { float f; return s.ReadFloat16(f, 0, 1); }},
      {"ReadBits past a huge skip", 0xFFFFFFF0u, [&](S& s) { return s.ReadBits(buf, 32); }},
  };
  for (const Case& c : cases) {
    Bytes bytes{0x01, 0x02, 0x03};
    S s = Over<S>(bytes);
    s.SetReadOffset(c.skipBits);
    EXPECT_FALSE(c.read(s)) << c.name;
    EXPECT_EQ(s.GetReadOffset(), c.skipBits) << c.name;
  }
}

TYPED_TEST(ReadBounds, AlignedReadsKeepOnlyTheirAlignment) {
  Bytes bytes{0xFF, 0x02, 0x03};
  TypeParam s = Over<TypeParam>(bytes);
  unsigned char out[4];
  // One bit in, the aligned read first moves to bit 8. Three bytes from there would end at bit 32
  // of 24, so it fails, but the alignment stays and a following read of two bytes succeeds.
  s.IgnoreBits(1);
  EXPECT_FALSE(s.ReadAlignedBytes(out, 3));
  EXPECT_EQ(s.GetReadOffset(), 8u);
  EXPECT_FALSE(s.ReadAlignedBytes(out, 0));
  EXPECT_TRUE(s.ReadAlignedBytes(out, 2));
  EXPECT_EQ(out[0], 0x02);
  EXPECT_EQ(out[1], 0x03);
}

TYPED_TEST(ReadBounds, EmptyAndOverrunStreams) {
  Bytes none;
  TypeParam empty = Over<TypeParam>(none);
  unsigned char out[4];
  EXPECT_EQ(empty.GetNumberOfBitsUsed(), 0u);
  EXPECT_FALSE(empty.ReadBits(out, 1));
  EXPECT_FALSE(empty.ReadBit());
  EXPECT_EQ(empty.GetReadOffset(), 0u);

  Bytes three{0x80, 0x00, 0x01};
  TypeParam s = Over<TypeParam>(three);
  EXPECT_TRUE(s.ReadBits(out, 24));
  EXPECT_FALSE(s.ReadBits(out, 1));
  EXPECT_EQ(s.GetReadOffset(), 24u);
  EXPECT_FALSE(s.ReadBit());
  EXPECT_EQ(s.GetReadOffset(), 24u);

  s.ResetReadPointer();
  // Skipping is not bounded by the data: the position goes to bit 40 of 24. The unread count must
  // then be zero rather than a wrapped difference, and reads must keep failing.
  s.IgnoreBytes(5);
  EXPECT_EQ(s.GetReadOffset(), 40u);
  EXPECT_EQ(s.GetNumberOfUnreadBits(), 0u);
  std::uint8_t b;
  EXPECT_FALSE(s.Read(b));
  EXPECT_FALSE(s.ReadBit());
  s.IgnoreBits(0xFFFFFFFFu);
  EXPECT_EQ(s.GetReadOffset(), 0xFFFFFFFFu) << "saturates instead of wrapping into the data";
  EXPECT_FALSE(s.Read(b));
}

TYPED_TEST(ReadBounds, CompressedReadsKeepConsumedFlagBits) {
  // 1 1 1 then nothing: the flag bits are consumed, the value is missing.
  Bytes bytes{0xE0};
  TypeParam s = Over<TypeParam>(bytes);
  // Leaves three readable bits, all of them flags that say a byte was dropped. The read then fails
  // at the next flag, with the position at 3 instead of back at 0.
  s.SetWriteOffset(3);
  std::uint32_t v;
  EXPECT_FALSE(s.ReadCompressed(v));
  EXPECT_EQ(s.GetReadOffset(), 3u);
}

TYPED_TEST(ReadBounds, LengthPrefixesClaimingMoreThanTheStreamAreRefused) {
  AllocationSpy spy;
  BitStream w;
  w.WriteCompressed(std::uint32_t{0x7FFFFFF0});  // claims ~2 GB
  w.WriteAlignedBytes(reinterpret_cast<const unsigned char*>("abc"), 3);
  Bytes bytes = UsedBytes(w);
  // Taken after the writer is done, because the count covers all streams and not just the one
  // being tested.
  const int mallocsBefore = spy.mallocs;

  TypeParam s = Over<TypeParam>(bytes);
  char* block = nullptr;
  unsigned int length = 0;
  EXPECT_FALSE(s.ReadAlignedBytesSafeAlloc(&block, length, 0xFFFFFFFFu));
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(spy.mallocs, mallocsBefore) << "nothing allocated for a lying length";

  // Goes back to the length prefix, so the signed form sees the same claim. Its limit of
  // 0x7FFFFFFF admits 0x7FFFFFF0, which leaves the size of the stream as the reason to refuse.
  s.ResetReadPointer();
  char out[8];
  int signedLength = 0;
  EXPECT_FALSE(s.ReadAlignedBytesSafe(out, signedLength, 0x7FFFFFFF));

  // A negative length in the signed form is refused outright.
  BitStream neg;
  // Eight bytes follow the prefix and the limit is eight as well, so there is enough data and the
  // negative length itself has to cause the refusal.
  neg.WriteCompressed(std::int32_t{-5});
  neg.Write("abcdefgh", 8);
  Bytes negBytes = UsedBytes(neg);
  TypeParam n = Over<TypeParam>(negBytes);
  EXPECT_FALSE(n.ReadAlignedBytesSafe(out, signedLength, 8));

  // Lengths within the limit and the stream succeed; longer ones are cut.
  BitStream ok;
  ok.WriteAlignedBytesSafe("hello", 5, 100);
  Bytes okBytes = UsedBytes(ok);
  TypeParam r = Over<TypeParam>(okBytes);
  // The stored length of 5 is cut to the limit of 3, and the length reported is the cut one. The
  // block now belongs to the caller and is released with rakFree_Ex.
  ASSERT_TRUE(r.ReadAlignedBytesSafeAlloc(&block, length, 3));
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::string(block, 3), "hel");
  rakFree_Ex(block, "", 0);
}

TEST(BitStreamCopyBetweenStreams, BytesAtOnceOrBitByBitAndNeverPastTheSource) {
  BitStream src;
  src.Write(std::uint32_t{0xDDCCBBAA});
  BitStream aligned;
  aligned.Write(&src, 16);
  EXPECT_EQ(UsedBytes(aligned), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(src.GetReadOffset(), 16u);

  BitStream shifted;
  shifted.Write1();
  // CC and DD are left in the source. After the leading 1 the bits are 1 11001100 11011101, which
  // regroup into E6, 6E and a final 1 stored as 80.
  shifted.Write(src);  // the 16 remaining bits, one by one
  EXPECT_EQ(shifted.GetNumberOfBitsUsed(), 17u);
  EXPECT_EQ(UsedBytes(shifted), (Bytes{0xE6, 0x6E, 0x80}));

  src.ResetReadPointer();
  BitStream clamped;
  // Writing from a stream takes what is there and stops at 32 bits. Reading into a stream, tested
  // next, is strict: a request for 33 bits fails and moves nothing.
  clamped.Write(&src, 1000);  // more than the source holds
  EXPECT_EQ(clamped.GetNumberOfBitsUsed(), 32u);

  src.ResetReadPointer();
  BitStream into;
  EXPECT_FALSE(src.Read(&into, 33));
  EXPECT_EQ(src.GetReadOffset(), 0u);
  EXPECT_TRUE(src.Read(&into, 8));
  EXPECT_EQ(UsedBytes(into), (Bytes{0xAA}));

  Bytes packet{0x01, 0x02, 0x03};
  BitStreamView view(packet.data(), 3);
  // Moves the view's read position, since a relay copies from there on and not from the start of
  // the packet.
  view.IgnoreBytes(1);
  BitStream relay;
  relay.Write(view);
  EXPECT_EQ(UsedBytes(relay), (Bytes{0x02, 0x03}));
}

TEST(BitStreamText, PrintBitsAndHex) {
  char out[2048];
  BitStream empty;
  empty.PrintBits(out);
  EXPECT_STREQ(out, "No bits\n");

  BitStream one;
  one.Write1();
  one.PrintBits(out);
  // Built with an explicit length, so the terminator after the line break is compared too.
  EXPECT_EQ(std::string(out, 4), std::string("1 \n\0", 4));

  BitStream mixed;
  mixed.Write(std::uint8_t{0xA5});
  std::uint8_t five = 5;
  mixed.WriteBits(&five, 3);
  mixed.PrintBits(out);
  EXPECT_STREQ(out, "10100101 101 \n");
  mixed.PrintHex(out);
  EXPECT_STREQ(out, "a5 a0 ");

  // Stops beginning new bytes once 2,000 characters are out.
  BitStream big;
  for (int i = 0; i < 1000; ++i) big.Write(std::uint8_t{0xFF});
  big.PrintBits(out);
  // A full byte prints as 9 characters. After 222 bytes 1,998 are out, so one more is begun; at
  // 2,007 printing stops and the line break is added, which fits the 2,048 of the buffer.
  EXPECT_EQ(std::strlen(out), 223u * 9 + 1);
}

TEST(BitStreamMisc, CopyDataLeadingZeroesReverse) {
  BitStream s;
  s.Write(std::uint16_t{0x0102});
  s.Write1();
  unsigned char* copy = nullptr;
  // The result counts bits, so 17 means three bytes to compare. The copy is a separate block that
  // the caller has to free.
  EXPECT_EQ(s.CopyData(&copy), 17u);
  EXPECT_EQ(Bytes(copy, copy + 3), (Bytes{0x02, 0x01, 0x80}));
  rakFree_Ex(copy, "", 0);

  // The count depends on the width of the type, so each value is given with its exact type; zero
  // yields the full width.
  EXPECT_EQ(BitStream::NumberOfLeadingZeroes(std::uint8_t{1}), 7);
  EXPECT_EQ(BitStream::NumberOfLeadingZeroes(std::uint16_t{0}), 16);
  EXPECT_EQ(BitStream::NumberOfLeadingZeroes(std::uint32_t{0x00800000}), 8);
  EXPECT_EQ(BitStream::NumberOfLeadingZeroes(std::int64_t{-1}), 0);

  unsigned char in[] = {1, 2, 3, 4};
  unsigned char out[4];
  BitStream::ReverseBytes(in, out, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{4, 3, 2, 1}));
  // Reverses the first three bytes only, and the fourth must stay where it is.
  BitStream::ReverseBytesInPlace(in, 3);
  EXPECT_EQ(Bytes(in, in + 4), (Bytes{3, 2, 1, 4}));
}

TEST(BitStreamBorrowed, GrowingTakesAPrivateCopyAndLeavesTheBorrowedBytesAlone) {
  Bytes packet{0x11, 0x22};
  BitStreamView view(packet.data(), 2);
  // A view's write position starts at the end of its bytes, so this write has no room in the
  // packet and must move to a private block first.
  view.Write(std::uint32_t{0xAABBCCDD});  // past the borrowed length
  EXPECT_NE(view.GetData(), packet.data());
  EXPECT_EQ(packet, (Bytes{0x11, 0x22}));
  EXPECT_EQ(Bytes(view.GetData(), view.GetData() + 6), (Bytes{0x11, 0x22, 0xDD, 0xCC, 0xBB, 0xAA}));

  Bytes raw{0x01, 0x02, 0x03};
  BitStream borrowed(raw.data(), 3, false);
  // Puts the write position at byte 1 of three. The next byte fits and changes the caller's array,
  // but the two after it would end at byte 4, so the stream moves to its own block and the
  // caller's third byte stays 03.
  borrowed.SetWriteOffset(8);
  borrowed.Write(std::uint8_t{0x09});  // within the borrowed length: in place
  EXPECT_EQ(raw[1], 0x09);
  borrowed.Write(std::uint16_t{0x0807});  // past it: copied first
  EXPECT_EQ(raw, (Bytes{0x01, 0x09, 0x03}));
  EXPECT_EQ(UsedBytes(borrowed), (Bytes{0x01, 0x09, 0x07, 0x08}));

  BitStreamView asserted(raw.data(), 3);
  // Forces the private copy without any write, with the contents kept.
  asserted.AssertCopyData();
  EXPECT_NE(asserted.GetData(), raw.data());
  EXPECT_EQ(asserted.GetData()[2], 0x03);

  // Switching a heap stream to borrowed bytes releases its block (the leak
  // checker of the sanitizer build sees it otherwise).
  BitStream heap(1000);
  heap.SetData(raw.data());
  EXPECT_EQ(heap.GetData(), raw.data());
  heap.BitStreamFromData(raw.data(), 8, 3, true);
  EXPECT_EQ(UsedBytes(heap), (Bytes{0x01}));

  // A stream built from zero copied bytes still grows safely.
  BitStream nothing(raw.data(), 0, true);
  // The stream starts with no buffer at all, so this first write has to get one.
  nothing.Write(std::uint8_t{0x42});
  EXPECT_EQ(UsedBytes(nothing), (Bytes{0x42}));
}

TEST(GameMessageHeader, Bytes) {
  struct Case {
    std::uint16_t id;
    Bytes bytes;
  };
  // The header is D2 followed by the id, low byte first: 300 is 0x012C and gives 2C 01.
  for (const Case& c : {Case{35, {0xD2, 0x23, 0x00}}, Case{300, {0xD2, 0x2C, 0x01}}, Case{0, {0xD2, 0x00, 0x00}},
                        Case{0xFFFF, {0xD2, 0xFF, 0xFF}}}) {
    BitStream s;
    s.WriteGameMessageHeader(c.id);
    EXPECT_EQ(s.GetNumberOfBitsUsed(), 24u);
    EXPECT_EQ(UsedBytes(s), c.bytes) << c.id;
  }
  BitStream s;
  s.WriteGameMessageHeader(qor::GameMessageId::TriggerClientEvent);
  // One more bit has to land right after the 24 header bits, which shows that the header counts no
  // extra bits as used.
  s.Write1();
  EXPECT_EQ(s.GetNumberOfBitsUsed(), 25u);
  EXPECT_EQ(UsedBytes(s), (Bytes{0xD2, 0x23, 0x00, 0x80}));
}

TEST(GameMessageHeader, AfterOtherMessagesAndAtTheEndOfTheBuffer) {
  // A header after unaligned bits starts at the next byte and keeps all 24 bits.
  BitStream s;
  s.Write1();
  s.WriteGameMessageHeader(0x0201);
  EXPECT_EQ(s.GetNumberOfBitsUsed(), 32u);
  EXPECT_EQ(UsedBytes(s), (Bytes{0x80, 0xD2, 0x01, 0x02}));

  // A header at the last bytes of the inline buffer gets room for its store.
  BitStream full;
  // 254 bytes leave two inline ones, while the header needs three. It has to grow to 257 bytes,
  // and the header straddles the old end of the buffer.
  for (int i = 0; i < 254; ++i) full.Write(std::uint8_t{0});
  full.WriteGameMessageHeader(7);
  EXPECT_EQ(full.GetNumberOfBitsUsed(), 257u * 8);
  EXPECT_EQ(full.GetData()[254], 0xD2);
  EXPECT_EQ(full.GetData()[255], 7);
  EXPECT_EQ(full.GetData()[256], 0);
}

// Round trip over random mixes of every kind of write; a reader that makes
// the same calls gets every value back, in any alignment.
TEST(BitStreamRoundTrip, RandomMixesOfWritesReadBack) {
  // The fixed seed makes a failing mix repeat exactly on the next run.
  std::mt19937_64 rng(20240501);
  for (int round = 0; round < 300; ++round) {
    struct Op {
      int kind;
      std::uint64_t value;
      int bits;
      Bytes bytes;
    };
    std::vector<Op> ops;
    BitStream w;
    const int count = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) {
      // Draws one of nine kinds, a random value and a width of 1 to 64 bits; a kind ignores what
      // it does not need.
      Op op{static_cast<int>(rng() % 9), rng(), 1 + static_cast<int>(rng() % 64), {}};
      switch (op.kind) {
        case 0: w.Write(static_cast<bool>(op.value & 1)); break;
        case 1: w.Write(static_cast<std::uint8_t>(op.value)); break;
        case 2: w.Write(static_cast<std::uint16_t>(op.value)); break;
        case 3: w.Write(op.value); break;
        case 4: w.WriteBits(reinterpret_cast<unsigned char*>(&op.value), static_cast<BitSize_t>(op.bits)); break;
        // The random shift varies the number of leading zero bytes. Without it nearly all values
        // would use the full form and the short ones would go untested.
        case 5: op.value >>= rng() % 64; w.WriteCompressed(static_cast<std::uint32_t>(op.value)); break;
        case 6: {
          // Shifting as a signed number keeps the sign, so short negative values occur as well.
          // The shifted value is stored back, because the reader is compared with it.
          auto v = static_cast<std::int64_t>(op.value) >> (rng() % 64);
          op.value = static_cast<std::uint64_t>(v);
          w.WriteCompressed(reinterpret_cast<unsigned char*>(&v), 64, false);
          break;
        }
        case 7:
          // Sizes run from 0 to 299, so empty blocks take part, and the limit of 1,000 cuts none
          // of them.
          op.bytes.resize(rng() % 300);
          for (auto& b : op.bytes) b = static_cast<std::uint8_t>(rng());
          w.WriteAlignedBytesSafe(reinterpret_cast<char*>(op.bytes.data()), static_cast<unsigned>(op.bytes.size()),
                                  1000);
          break;
        case 8: w.WriteFloat16(static_cast<float>(op.value % 1000) / 10.0f, 0.0f, 100.0f); break;
      }
      ops.push_back(op);
    }
    Bytes wire = UsedBytes(w);
    // The view is built from whole bytes, so up to seven padding bits may remain after the last
    // read.
    BitStreamView r(wire.data(), static_cast<unsigned>(wire.size()));
    for (const Op& op : ops) {
      switch (op.kind) {
        case 0: { bool b; ASSERT_TRUE(r.Read(b)); ASSERT_EQ(b, (op.value & 1) != 0); break; }
        case 1: { std::uint8_t v; ASSERT_TRUE(r.Read(v)); ASSERT_EQ(v, static_cast<std::uint8_t>(op.value)); break; }
        case 2: { std::uint16_t v; ASSERT_TRUE(r.Read(v)); ASSERT_EQ(v, static_cast<std::uint16_t>(op.value)); break; }
        case 3: { std::uint64_t v; ASSERT_TRUE(r.Read(v)); ASSERT_EQ(v, op.value); break; }
        case 4: {
          std::uint64_t v = 0;
          ASSERT_TRUE(r.ReadBits(reinterpret_cast<unsigned char*>(&v), static_cast<BitSize_t>(op.bits)));
          // Right-aligned partial bytes: the low bits of the last byte.
          std::uint64_t expected = op.value;
          // For 13 bits, full is 1 and rest is 5: byte 0 counts whole, byte 1 keeps its low five
          // bits and the bytes above are cleared, because those were not written. This treats byte
          // 0 as the lowest, as on a little-endian machine.
          const int full = op.bits / 8, rest = op.bits % 8;
          auto* e = reinterpret_cast<unsigned char*>(&expected);
          if (rest) e[full] &= static_cast<unsigned char>((1u << rest) - 1);
          for (int b = full + (rest ? 1 : 0); b < 8; ++b) e[b] = 0;
          ASSERT_EQ(v, expected);
          break;
        }
        case 5: {
          std::uint32_t v;
          ASSERT_TRUE(r.ReadCompressed(v));
          ASSERT_EQ(v, static_cast<std::uint32_t>(op.value));
          break;
        }
        case 6: {
          std::int64_t v;
          ASSERT_TRUE(r.ReadCompressed(reinterpret_cast<unsigned char*>(&v), 64, false));
          ASSERT_EQ(static_cast<std::uint64_t>(v), op.value);
          break;
        }
        case 7: {
          unsigned char buf[300];
          unsigned int len = 0;
          ASSERT_TRUE(r.ReadAlignedBytesSafe(reinterpret_cast<char*>(buf), len, 300));
          ASSERT_EQ(len, op.bytes.size());
          ASSERT_EQ(Bytes(buf, buf + len), op.bytes);
          break;
        }
        case 8: {
          float f;
          ASSERT_TRUE(r.ReadFloat16(f, 0.0f, 100.0f));
          // One step of the scale is 100 / 65,535, about 0.0015, so 0.002 allows for the cut-off
          // fraction and rounding but not for an error of two steps.
          ASSERT_NEAR(f, static_cast<float>(op.value % 1000) / 10.0f, 0.002f);
          break;
        }
      }
    }
    // Only the final byte's padding remains.
    EXPECT_LT(r.GetNumberOfUnreadBits(), 8u);
  }
}

}  // namespace
