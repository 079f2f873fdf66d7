// Shared variables of entities and own variables of players through the
// natives: each typed setter stores the cell its push twin would write and
// tells the clients; the list setters take the first cells of the main list;
// a missing entity stores nothing and reads as a null cell.

#include <functional>
#include <string>

#include "NativeTestSupport.h"
#include "server/world/Player.h"

namespace {

using namespace bridgetest;
using playertest::Message;
using qor::GameMessageId;

constexpr bridge::Kind kObject = 2;
constexpr std::uint64_t kKey = 0xABCDEF;
// The text CellText gives for a null cell. It is expected both for a stored null and for a read
// that finds no entity or no key.
const std::string kNull = "tag 9 len 0 value 00 00 00 00 00 00 00 00";

// Gives each test one fresh object. SetUp drains the messages its creation sent, so a later
// Sends() returns just what the test itself caused.
class SharedDataNativesTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    object_ = n::CreateObject(1, 255, 0, 0, 0, 0, 0, 0, 0);
    Sends();
  }
  std::uint16_t object_ = 0;
};

TEST_F(SharedDataNativesTest, TypedSettersStoreTheirCellAndTellTheClients) {
  // The length is given explicitly because the bytes hold a zero. Built from a plain literal, the
  // string would end after the first letter.
  const std::string bytes("a\0b", 3);
  struct Case {
    const char* name;
    std::function<void(std::uint16_t id, bridge::Kind kind)> set;
    std::string cell;
  };
  // Values are the cell's eight raw bytes, low byte first: -2 fills four bytes as fe ff ff ff, and
  // 1 << 40 sets the sixth byte. The vector's text shows x and y alone, as two floats fill the
  // eight bytes. An entity cell holds the kind (1) before the identifier (7), and the boolean 9 is
  // stored as 1. A null string becomes an empty string cell, while a binary of length 0 becomes a
  // null cell.
  const Case cases[] = {
      {"null", [](auto id, auto kind) { n::SetEntitySharedDataNull(id, kind, kKey); }, kNull},
      {"int32", [](auto id, auto kind) { n::SetEntitySharedDataInt32(id, kind, kKey, -2); },
       "tag 0 len 0 value fe ff ff ff 00 00 00 00"},
      {"int64", [](auto id, auto kind) { n::SetEntitySharedDataInt64(id, kind, kKey, 1ll << 40); },
       "tag 1 len 0 value 00 00 00 00 00 01 00 00"},
      {"float", [](auto id, auto kind) { n::SetEntitySharedDataFloat(id, kind, kKey, 1.0f); },
       "tag 2 len 0 value 00 00 80 3f 00 00 00 00"},
      {"vector", [](auto id, auto kind) { n::SetEntitySharedDataVector(id, kind, kKey, 1, 2, 0); },
       "tag 5 len 0 value 00 00 80 3f 00 00 00 40"},
      {"entity", [](auto id, auto kind) { n::SetEntitySharedDataEntity(id, kind, kKey, 7, 1); },
       "tag 10 len 0 value 01 07 00 00 00 00 00 00"},
      {"boolean", [](auto id, auto kind) { n::SetEntitySharedDataBoolean(id, kind, kKey, 9); },
       "tag 4 len 0 value 01 00 00 00 00 00 00 00"},
      {"string", [](auto id, auto kind) { n::SetEntitySharedDataString(id, kind, kKey, "hey"); }, "tag 3 len 3 'hey'"},
      {"string null", [](auto id, auto kind) { n::SetEntitySharedDataString(id, kind, kKey, nullptr); },
       "tag 3 len 0 ''"},
      {"object", [](auto id, auto kind) { n::SetEntitySharedDataObject(id, kind, kKey, "[1]"); }, "tag 6 len 3 '[1]'"},
      {"binary", [&](auto id, auto kind) { n::SetEntitySharedDataBinBuffer(id, kind, kKey, bytes.data(), 3); },
       "tag 8 len 3 '" + bytes + "'"},
      {"binary 0", [&](auto id, auto kind) { n::SetEntitySharedDataBinBuffer(id, kind, kKey, bytes.data(), 0); },
       kNull},
  };
  for (const Case& c : cases) {
    // Each case starts from a stored string, so the null cases have to overwrite a value and
    // cannot pass by finding nothing there. The message this causes is drained before the setter
    // under test runs.
    n::SetEntitySharedDataString(object_, kObject, kKey, "before");
    Sends();
    c.set(object_, kObject);
    const auto sends = Sends();
    ASSERT_EQ(sends.size(), 1u) << c.name;
    // The leading three bytes, which name the message, are compared here; the stored cell is
    // checked separately below.
    EXPECT_EQ(std::vector<std::uint8_t>(sends[0].bytes.begin(), sends[0].bytes.begin() + 3),
              Message(GameMessageId::SetEntitySharedData).bytes())
        << c.name;
    EXPECT_EQ(CellText(*n::GetEntitySharedData(object_, kObject, kKey)), c.cell) << c.name;
    // A stored null still counts as present, which sets it apart from a key that was never
    // written.
    EXPECT_TRUE(n::HasEntitySharedData(object_, kObject, kKey)) << c.name;

    // An unknown identifier, and then a kind that does not fit the existing object, must each send
    // nothing.
    c.set(999, kObject);
    c.set(object_, 11);
    EXPECT_TRUE(Sends().empty()) << c.name;
  }
  // Reads that find nothing still return a cell that can be dereferenced, so a caller needs the
  // Has native to tell a missing key from a stored null.
  EXPECT_EQ(CellText(*n::GetEntitySharedData(999, kObject, kKey)), kNull);
  EXPECT_EQ(CellText(*n::GetEntitySharedData(object_, kObject, kKey + 1)), kNull);
  EXPECT_FALSE(n::HasEntitySharedData(object_, kObject, kKey + 1));
  EXPECT_FALSE(n::HasEntitySharedData(999, kObject, kKey));
}

TEST_F(SharedDataNativesTest, ListSettersTakeTheFirstCellsAndEmptyTheList) {
  n::PushEventString("lost");
  // The target does not exist, yet the call still uses up the pushed string. Otherwise the value
  // would leak into the next native that reads the main list.
  n::SetEntitySharedData(999, kObject, kKey);
  EXPECT_FALSE(n::HasEntitySharedData(object_, kObject, kKey));
  // The value went with the list: a following client event carries nothing.
  Join(1);
  Sends();
  n::TriggerClientEvent(1, 5, 1);
  auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  // The expected payload is the event 5 in eight bytes and then a 16-bit zero, with no cells after
  // it.
  EXPECT_EQ(sends[0].bytes,
            Message(GameMessageId::TriggerClientEvent).Put<std::uint64_t>(5).Put<std::uint16_t>(0).bytes());

  n::PushEventInt32(1);
  n::PushEventInt32(2);
  n::PushEventInt32(3);
  const std::uint64_t keys[] = {10, 20, 30};
  // Three cells meet two keys: 10 gets 1 and 20 gets 2. The third cell is dropped with the list,
  // so 30 stays unset.
  n::SetEntityMultipleSharedData(object_, kObject, 2, keys);
  EXPECT_EQ(bridge::MainList().Count(), 0);
  EXPECT_EQ(n::GetEntitySharedData(object_, kObject, 10)->AsInt32(), 1);
  EXPECT_EQ(n::GetEntitySharedData(object_, kObject, 20)->AsInt32(), 2);
  EXPECT_FALSE(n::HasEntitySharedData(object_, kObject, 30));
  // Copies: the cells keep their values until pushed over.
  EXPECT_EQ(bridge::MainList().Begin()[0].AsInt32(), 1);

  // The one-value setter takes the first cell.
  n::PushEventString("one");
  n::PushEventString("two");
  n::SetEntitySharedData(object_, kObject, 40);
  EXPECT_EQ(CellText(*n::GetEntitySharedData(object_, kObject, 40)), "tag 3 len 3 'one'");

  // Counts past the list read no cell beyond it; no keys read as none.
  std::vector<std::uint64_t> many(300);
  // The keys run from 1000 to 1299. The list was emptied by the call before, so the limit is not
  // the number of pushed cells but the 255 cells the list has: 1254 is the last key stored.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = 1000 + i;
  n::SetEntityMultipleSharedData(object_, kObject, 300, many.data());
  EXPECT_TRUE(n::HasEntitySharedData(object_, kObject, 1254));
  EXPECT_FALSE(n::HasEntitySharedData(object_, kObject, 1255));
  n::PushEventInt32(1);
  // A null key array stores nothing whatever the count says, but the list is emptied all the same.
  n::SetEntityMultipleSharedData(object_, kObject, 3, nullptr);
  EXPECT_EQ(bridge::MainList().Count(), 0);
  Sends();
}

TEST_F(SharedDataNativesTest, APlayersOwnVariables) {
  qor::Player* player = Join(3);
  Sends();
  n::PushEventInt32(8);
  n::SetPlayerOwnSharedData(3, kKey);
  EXPECT_TRUE(n::HasPlayerOwnSharedData(3, kKey));
  EXPECT_EQ(n::GetPlayerOwnSharedData(3, kKey)->AsInt32(), 8);
  EXPECT_EQ(CellText(*n::GetPlayerOwnSharedData(3, kKey + 1)), kNull);
  // Player 4 never joined, so the lookup ends in the null cell as it does for a missing entity.
  EXPECT_EQ(CellText(*n::GetPlayerOwnSharedData(4, kKey)), kNull);
  EXPECT_FALSE(n::HasPlayerOwnSharedData(4, kKey));
  // Own variables are not shared ones.
  EXPECT_FALSE(player->HasVariable(kKey));

  n::PushEventString("a");
  n::PushEventString("b");
  const std::uint64_t keys[] = {1, 2};
  n::SetPlayerOwnMultipleSharedData(3, 2, keys);
  EXPECT_EQ(CellText(*n::GetPlayerOwnSharedData(3, 2)), "tag 3 len 1 'b'");
  const auto sends = Sends();
  // Nothing was drained since before the first setter, so the total covers both calls: three
  // values were stored with two messages. The last one must go to the owning player's address and
  // to no other.
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_TRUE(playertest::IsToAddressOnly(sends[1], playertest::FakePlayerPeer::AddressOf(3)));
}

}  // namespace
