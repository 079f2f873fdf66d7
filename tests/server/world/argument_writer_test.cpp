// The wire form of argument values in client calls and procedure answers,
// argument lists, and the 16-bit-length text writer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "raknet/BitStream.h"
#include "server/world/ArgumentWriter.h"
#include "server/world/WireText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const RakNet::BitStream& s) { return Bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()); }

Bytes Written(const zavo::arg_t& value) {
  RakNet::BitStream out;
  qor::WriteArgument(out, value);
  return BytesOf(out);
}

TEST(ArgumentWriter, EveryTagHasItsWireForm) {
  struct Case {
    const char* name;
    std::function<void(zavo::arg_t&)> set;
    Bytes bytes;
  };
  const Case cases[] = {
      {"int32 -5", [](zavo::arg_t& a) { a.SetInt32(-5); }, {0x0F, 0xFB, 0xFF, 0xFF, 0xFF}},
      {"int64", [](zavo::arg_t& a) { a.SetInt64(-1); }, {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float", [](zavo::arg_t& a) { a.SetFloat(-2.0f); }, {0x12, 0, 0, 0, 0xC0}},
      {"string", [](zavo::arg_t& a) { a.SetString("abc"); }, {0x13, 3, 0, 'a', 'b', 'c'}},
      {"string with NUL", [](zavo::arg_t& a) { a.SetString(std::string_view("ab\0c", 4)); }, {0x13, 2, 0, 'a', 'b'}},
      {"object", [](zavo::arg_t& a) { a.SetObject("[1]"); }, {0x14, 3, 0, '[', '1', ']'}},
      {"vector", [](zavo::arg_t& a) { a.SetVector(0, 1, 0); }, {0x19, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0}},
      {"null", [](zavo::arg_t& a) { a.SetNull(); }, {0x1A}},
      // Client calls do not look the entity up.
      {"vehicle 7", [](zavo::arg_t& a) { a.SetEntity(1, 7); }, {0x01, 0x07, 0x00}},
      {"vehicle none", [](zavo::arg_t& a) { a.SetEntity(1, 0xFFFF); }, {0x1A}},
      {"kind 15", [](zavo::arg_t& a) { a.SetEntity(15, 2); }, {0x1A}},
  };
  zavo::arg_t v;
  for (const Case& c : cases) {
    c.set(v);
    EXPECT_EQ(Written(v), c.bytes) << c.name;
  }

  // A Boolean byte is sent as stored, not normalised.
  zavo::arg_t b;
  b.SetBool(true);
  b.value[0] = 2;
  EXPECT_EQ(Written(b), (Bytes{0x11, 0x02}));

  // Tags outside the table write nothing.
  zavo::arg_t odd;
  odd.SetInt32(1);
  odd.type = static_cast<zavo::arg_type>(7);
  EXPECT_TRUE(Written(odd).empty());
  odd.type = static_cast<zavo::arg_type>(12);
  EXPECT_TRUE(Written(odd).empty());
}

// A count is 16 bits and the readers refuse a count of 0: a binary value that
// cannot be counted leaves as Null, never as a count that disagrees with it.
TEST(ArgumentWriter, BinaryValuesThatCannotBeCountedAreNull) {
  std::vector<std::uint8_t> data(70000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t size : {std::size_t{1}, std::size_t{65535}}) {
    zavo::arg_t bin;
    bin.SetBinary(data.data(), size);
    const Bytes written = Written(bin);
    ASSERT_EQ(written.size(), 3u + size);
    EXPECT_EQ(written[0], 0x18);
    EXPECT_EQ(static_cast<std::size_t>(written[1] | written[2] << 8), size);
    EXPECT_TRUE(std::equal(written.begin() + 3, written.end(), data.begin()));
  }
  for (std::size_t size : {std::size_t{65536}, std::size_t{65537}, std::size_t{70000}}) {
    zavo::arg_t bin;
    bin.SetBinary(data.data(), size);
    EXPECT_EQ(Written(bin), Bytes{0x1A}) << size;
  }
  zavo::arg_t empty;  // a plug-in's cell that claims bytes it does not have
  empty.SetBinary("x", 1);
  empty.length = 0;
  EXPECT_EQ(Written(empty), Bytes{0x1A});
}

// JSON that would have to be cut no longer parses: it leaves as Null, while
// a long text is cut on a character boundary.
TEST(ArgumentWriter, LongJsonIsNullAndLongTextIsCut) {
  const std::string json = "[\"" + std::string(70000, 'a') + "\"]";
  zavo::arg_t value;
  value.SetObject(json);
  EXPECT_EQ(Written(value), Bytes{0x1A});
  value.SetObject(std::string(65535, ' '));
  EXPECT_EQ(Written(value).size(), 3u + 65535u);
  value.SetString(std::string(65534, 'a') + "\xC3\xA9");
  const Bytes text = Written(value);
  ASSERT_EQ(text.size(), 3u + 65534u);
  EXPECT_EQ(text[1] | text[2] << 8, 65534);
}

TEST(ArgumentWriter, ValuesFollowUnalignedFieldsBitForBit) {
  zavo::arg_t v;
  v.SetInt32(0x11223344);
  RakNet::BitStream out;
  out.Write1();
  qor::WriteArgument(out, v);
  ASSERT_EQ(out.GetNumberOfBitsUsed(), 1u + 40u);
  // 1, then 0x0F 44 33 22 11 shifted right by one bit.
  EXPECT_EQ(BytesOf(out), (Bytes{0x87, 0xA2, 0x19, 0x91, 0x08, 0x80}));
}

TEST(ArgumentWriter, ListsCarryACountFirst) {
  zavo::arg_t args[2];
  args[0].SetInt32(1);
  args[1].SetString("x");
  struct Case {
    const zavo::arg_t* values;
    int count;
    Bytes bytes;
  };
  const Case cases[] = {
      {args, 2, {2, 0, 0x0F, 1, 0, 0, 0, 0x13, 1, 0, 'x'}},
      {args, 0, {0, 0}},
      {nullptr, 3, {0, 0}},
      {args, -1, {0, 0}},
  };
  for (const Case& c : cases) {
    RakNet::BitStream out;
    qor::WriteArguments(out, c.values, c.count);
    EXPECT_EQ(BytesOf(out), c.bytes) << c.count;
  }
}

TEST(WireText, CutsAtTheLimitWithoutSplittingACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t kept;
  };
  const Case cases[] = {
      {"abc", 5, 3},
      {"abc", 3, 3},
      {"ab\xC3\xA9", 3, 2},           // é does not fit
      {"ab\xC3\xA9", 4, 4},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, 3},  // two euro signs, the second cut away
      {"\xF0\x9F\x98\x80z", 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qor::CutUtf8(c.text, c.limit).size(), c.kept) << c.text << " " << c.limit;

  std::string longText(70000, 'a');
  RakNet::BitStream out;
  qor::WriteWireText(out, longText);
  ASSERT_EQ(out.GetNumberOfBytesUsed(), 2u + 65535u);
  EXPECT_EQ(out.GetData()[0], 0xFF);
  EXPECT_EQ(out.GetData()[1], 0xFF);
}

}  // namespace
