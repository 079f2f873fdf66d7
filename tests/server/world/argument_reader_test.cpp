// The reader of argument values that clients send: the inverse of the
// argument writer for every value, the rules for lists that end early or
// carry damaged values, entity references to live and missing entities, and
// the text readers of client messages.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "VehicleTestSupport.h"
#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"
#include "server/world/ArgumentReader.h"
#include "server/world/ArgumentWriter.h"
#include "server/world/WireText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using playertest::ByteBuilder;

struct Read {
  int n = 0;
  bool owns = false;
  std::vector<zavo::arg_t> cells;
};

// Reads `count` cells from the bytes, as a handler does.
Read ReadAll(Bytes bytes, int count) {
  Read r;
  r.cells.resize(static_cast<std::size_t>(count));
  // The bytes die with this call while the cells live on, so later comparisons hold only if the
  // reader gives text and binary cells storage of their own.
  RakNet::BitStreamView in(bytes.data(), static_cast<unsigned>(bytes.size()));
  r.n = qor::ReadArguments(in, r.cells.data(), 0, count, r.owns);
  return r;
}

// The values follow one another with no count in front, so whoever reads them back must pass the
// number of cells.
Bytes WrittenList(const std::vector<zavo::arg_t>& values) {
  RakNet::BitStream out;
  for (const zavo::arg_t& v : values) qor::WriteArgument(out, v);
  return Bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

// Cells are compared by what they hold: text, JSON and binary by content and length, entities by
// kind and id.
bool SameCell(const zavo::arg_t& a, const zavo::arg_t& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case zavo::arg_type::String:
    case zavo::arg_type::Object:
    case zavo::arg_type::BinBuffer:
      return a.View() == b.View() && a.length == b.length;
    case zavo::arg_type::Entity:
      return a.EntityKind() == b.EntityKind() && a.EntityId() == b.EntityId();
    case zavo::arg_type::Boolean:
      return a.AsBool() == b.AsBool();
    default:
      // All eight value bytes count, even for an int32 that has four on the wire, so the setter
      // and the reader must leave the remaining bytes alike.
      return std::memcmp(a.value, b.value, 8) == 0 && a.length == b.length;
  }
}

class ArgumentReader : public vehicletest::VehicleTest {
 protected:
  void TearDown() override {
    // Runs even when a failed ASSERT ends a test early, so a joined player does not stay in its
    // slot for the next test.
    playertest::LeaveAll();
    VehicleTest::TearDown();
  }
};

TEST_F(ArgumentReader, ReadsBackWhatTheWriterWrote) {
  qor::Player* player = playertest::Join(3);
  qor::Vehicle* vehicle = NewVehicle();
  // Order matters here: the player and vehicle setters are at indexes 12 and 13, which the
  // GetEntity checks below use, and the id 0xFFFF must stay last because the loop over the whole
  // list leaves out the final cell.
  std::vector<std::function<void(zavo::arg_t&)>> setters = {
      [](zavo::arg_t& a) { a.SetInt32(-5); },
      [](zavo::arg_t& a) { a.SetInt64(-(1LL << 40)); },
      [](zavo::arg_t& a) { a.SetFloat(2.5f); },
      [](zavo::arg_t& a) { a.SetString("abc"); },
      [](zavo::arg_t& a) { a.SetString(""); },
      [](zavo::arg_t& a) { a.SetString("\xC3\xA9t\xC3\xA9"); },
      [](zavo::arg_t& a) { a.SetBool(true); },
      [](zavo::arg_t& a) { a.SetBool(false); },
      [](zavo::arg_t& a) { a.SetVector(1, -2, 3.5f); },
      [](zavo::arg_t& a) { a.SetObject(R"({"a":[1,2]})"); },
      [](zavo::arg_t& a) { a.SetBinary("\0\1\2\3", 4); },
      [](zavo::arg_t& a) { a.SetNull(); },
      [&](zavo::arg_t& a) { a.SetEntity(0, player->GetId()); },
      [&](zavo::arg_t& a) { a.SetEntity(1, vehicle->GetId()); },
      [](zavo::arg_t& a) { a.SetEntity(1, 0xFFFF); },  // written as null
  };
  std::vector<zavo::arg_t> values(setters.size());
  for (std::size_t i = 0; i < setters.size(); ++i) setters[i](values[i]);

  // Each alone and all in one list.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Read r = ReadAll(WrittenList({values[i]}), 1);
    ASSERT_EQ(r.n, 1) << i;
    // Id 0xFFFF leaves the writer as null, so the cell comes back with another type and SameCell
    // would reject it.
    const bool nullId = values[i].Type() == zavo::arg_type::Entity && values[i].EntityId() == 0xFFFF;
    EXPECT_TRUE(nullId ? r.cells[0].IsNull() : SameCell(r.cells[0], values[i])) << i;
  }
  const Read all = ReadAll(WrittenList(values), static_cast<int>(values.size()));
  ASSERT_EQ(all.n, static_cast<int>(values.size()));
  // This list holds text and binary cells; the flag stays false for the lone int in the
  // first-index test below.
  EXPECT_TRUE(all.owns);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) EXPECT_TRUE(SameCell(all.cells[i], values[i])) << i;
  EXPECT_EQ(qor::GetEntity(all.cells[12]), player);
  EXPECT_EQ(qor::GetEntity(all.cells[13]), vehicle);

  // And the writer writes the read cells back to the same bytes.
  EXPECT_EQ(WrittenList(all.cells), WrittenList(values));
}

TEST_F(ArgumentReader, ListRulesForShortDamagedAndOddValues) {
  qor::Player* player = playertest::Join(2);
  const std::uint16_t freeId = 9;
  struct Case {
    const char* name;
    Bytes bytes;
    int count;
    int n;
    // Expected cells of the n read, as writer bytes.
    Bytes cells;
  };
  // Type code 15, then four little-endian bytes: i32(1) is 15, 1, 0, 0, 0.
  const auto i32 = [](std::int32_t v) { return ByteBuilder().Put<std::uint8_t>(15).Put(v).bytes(); };
  const Bytes one = i32(1), two = i32(2);
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes null = {26};
  const Bytes binary3 = {24, 3, 0, 'x', 'y', 'z'};
  // Missing values end the list and n tells how many cells were read, but a binary longer than the
  // remaining bytes gives 0, dropping even the int before it. A code without a value uses up only
  // its own byte, so six such codes fill six cells. The player of a free slot still uses its two
  // id bytes, which keeps the next int in step. The cut string counts as a cell and is written
  // back with length 0, because the writer ends text at the first NUL.
  const Case cases[] = {
      {"count 3, two present", cat({one, two}), 3, 2, cat({one, two})},
      {"no bytes at all", {}, 2, 0, {}},
      {"count 0 reads nothing", cat({one}), 0, 0, {}},
      {"null between ints", cat({one, null, two}), 3, 3, cat({one, null, two})},
      {"boolean byte 2 is false", {17, 2}, 1, 1, {17, 0}},
      {"boolean byte 1 is true", {17, 1}, 1, 1, {17, 1}},
      {"codes without a value are null", {11, 14, 21, 23, 27, 255}, 6, 6, {26, 26, 26, 26, 26, 26}},
      {"player of a free slot is null in place", cat({one, {0, static_cast<std::uint8_t>(freeId), 0}, two}), 3, 3,
       cat({one, null, two})},
      {"connected player", {0, static_cast<std::uint8_t>(player->GetId()), 0}, 1, 1,
       {0, static_cast<std::uint8_t>(player->GetId()), 0}},
      {"binary then int", cat({binary3, one}), 2, 2, cat({binary3, one})},
      {"binary of 10 with 4 left voids the list", cat({one, {24, 10, 0, 1, 2, 3, 4}}), 2, 0, {}},
      {"binary of length 0 is null and the read goes on", cat({{24, 0, 0}, one}), 2, 2, cat({null, one})},
      {"string cut short arrives as zeros", {19, 3, 0, 'a'}, 1, 1, {19, 0, 0}},
      {"more values than the count: the rest is left", cat({one, two}), 1, 1, one},
  };
  for (const Case& c : cases) {
    const Read r = ReadAll(c.bytes, c.count);
    EXPECT_EQ(r.n, c.n) << c.name;
    // With a wrong n the range below could run past the cells, and the mismatch is already
    // reported.
    if (r.n != c.n) continue;
    // The writer sends a Boolean byte as stored, so getting {17, 0} back from {17, 2} shows that
    // the reader itself turned the 2 into 0.
    EXPECT_EQ(WrittenList({r.cells.begin(), r.cells.begin() + r.n}), c.cells) << c.name;
  }
}

TEST_F(ArgumentReader, ContinuesFromAFirstIndexAndOnlyFromThere) {
  Bytes bytes = ByteBuilder().Put<std::uint8_t>(15).Put<std::int32_t>(7).bytes();
  std::vector<zavo::arg_t> cells(3);
  cells[0].SetString("kept");
  bool owns = false;
  RakNet::BitStreamView in(bytes.data(), static_cast<unsigned>(bytes.size()));
  // The result is the index after the last cell read, not the number of values read: starting at
  // 1, the single int fills cell 1 and the call returns 2. The 3 is likewise an end index, not a
  // count from the start.
  EXPECT_EQ(qor::ReadArguments(in, cells.data(), 1, 3, owns), 2);
  EXPECT_EQ(cells[0].View(), "kept");
  EXPECT_EQ(cells[1].AsInt32(), 7);
  EXPECT_TRUE(cells[2].IsNull());
  EXPECT_FALSE(owns);
}

TEST(ArgumentLimit, SettingIsKeptWithinItsRange) {
  // Settings below 100, negative ones included, become 100, and those above 65535, the largest
  // 16-bit count, become 65535.
  const std::pair<std::int64_t, int> cases[] = {{50, 100}, {-1, 100}, {100, 100}, {200, 200}, {65535, 65535}, {70000, 65535}};
  for (const auto& [setting, limit] : cases) EXPECT_EQ(qor::ClampArgumentLimit(setting), limit) << setting;
}

TEST(WireTextReaders, LengthsAndShortPayloads) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    std::string text;
  };
  // The two failures differ: with a length of 3 but one byte left, the text becomes three zeros
  // and the 'a' is lost, while an incomplete length leaves the caller's text alone.
  const Case cases[] = {
      {"whole", {3, 0, 'a', 'b', 'c'}, true, "abc"},
      {"empty", {0, 0}, true, ""},
      {"bytes missing: zeros", {3, 0, 'a'}, false, std::string(3, '\0')},
      {"length missing", {3}, false, "untouched"},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.bytes;
    RakNet::BitStreamView in(bytes.data(), static_cast<unsigned>(bytes.size()));
    // A preset value tells a reader that left the text alone from one that emptied it.
    std::string text = "untouched";
    EXPECT_EQ(qor::ReadString(in, text), c.ok) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }

  struct WideCase {
    const char* name;
    Bytes bytes;
    std::u16string text;
  };
  // The length counts 16-bit units, not bytes or characters: the emoji has length 2 and takes four
  // bytes, the units 0xD83D and 0xDE00, low byte first. Half a unit is not kept either, so a lone
  // 'h' gives two zero units.
  const WideCase wide[] = {
      {"utf-16 units", {2, 0, 'h', 0, 0xE9, 0}, u"h\u00e9"},
      {"surrogate pair", {2, 0, 0x3D, 0xD8, 0x00, 0xDE}, u"\U0001F600"},
      {"empty", {0, 0}, u""},
      {"units missing: zeros", {2, 0, 'h'}, std::u16string(2, u'\0')},
      {"length missing", {}, u"untouched"},
  };
  for (const WideCase& c : wide) {
    Bytes bytes = c.bytes;
    RakNet::BitStreamView in(bytes.data(), static_cast<unsigned>(bytes.size()));
    std::u16string text = u"untouched";
    qor::ReadWideString(in, text);
    EXPECT_EQ(text, c.text) << c.name;
  }

  // Off the byte grid, as after a one-bit flag.
  RakNet::BitStream out;
  // The single bit pushes the length and the text across byte boundaries. It has to be taken with
  // ReadBit first, or ReadString would start one bit early and get a wrong length.
  out.Write1();
  qor::WriteWireText(out, "hi");
  RakNet::BitStreamView in(out.GetData(), out.GetNumberOfBytesUsed());
  EXPECT_TRUE(in.ReadBit());
  std::string text;
  EXPECT_TRUE(qor::ReadString(in, text));
  EXPECT_EQ(text, "hi");
}

}  // namespace
