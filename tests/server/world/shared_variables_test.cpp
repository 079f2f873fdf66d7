// Shared variables as clients receive them: message 54 with one or many
// pairs, the typed forms, the variables block of create records, and the
// store behind GetVariable and HasVariable.

#include <map>

#include "WorldTestSupport.h"

namespace {

using qor::entity_t;
using worldtest::Bytes;
using worldtest::Create;
using worldtest::Expect;
using worldtest::SendPath;
using worldtest::TestKind;

using Marker = TestKind<entity_t::Marker>;
using Vehicle = TestKind<entity_t::Vehicle>;
using Pickup = TestKind<entity_t::Pickup>;

// Its eight bytes all differ, so a key written in the wrong byte order or cut short cannot match
// by accident.
constexpr std::uint64_t kKey = 0x1122334455667788ull;

zavo::arg_t Int32(std::int32_t v) {
  zavo::arg_t a;
  a.SetInt32(v);
  return a;
}
zavo::arg_t Text(std::string_view v) {
  zavo::arg_t a;
  a.SetString(v);
  return a;
}
// Builds a reference without asking whether the entity exists, which lets the tests make stale
// ones.
zavo::arg_t EntityRef(std::uint8_t kind, std::uint16_t id) {
  zavo::arg_t a;
  a.SetEntity(kind, id);
  return a;
}

// Every test starts with three markers and an empty send path, acts on an entity, and compares the
// captured bytes. The send path is shared by all of them, so whatever is left in it would be
// counted by the next capture.
class SharedVariablesTest : public ::testing::Test {
 protected:
  // The first flush drops what came before the test, the second the messages that creating the
  // markers caused.
  void SetUp() override {
    SendPath::Get().Flush();
    for (int i = 0; i < 3; ++i) markers_.push_back(Create<Marker>());  // ids 0, 1, 2
    SendPath::Get().Flush();
  }
  // Entities go first and the flush last, so that messages about their destruction do not reach
  // the next test.
  void TearDown() override {
    worldtest::DestroyAll(entity_t::Marker);
    worldtest::DestroyAll(entity_t::Vehicle);
    worldtest::DestroyAll(entity_t::Pickup);
    SendPath::Get().Flush();
  }

  // The count check is not fatal, so with nothing sent an empty record is returned and the
  // caller's comparison fails, instead of an index running past the end.
  static nettest::Sent Only(const std::function<void()>& op) {
    op();
    auto sent = SendPath::Get().FlushSends();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? nettest::Sent{} : sent[0];
  }
  // Message 54 of marker 2 with one key and the value bytes.
  static Bytes Message(std::initializer_list<std::uint8_t> value, std::uint64_t key = kKey) {
    // The entity is its kind byte 6 followed by the 16-bit id, low byte first: 2, 0.
    return Expect(54).Raw({6, 2, 0}).Put(key).Raw(value);
  }

  // The index equals the marker's id, which the expected bytes rely on.
  std::vector<Marker*> markers_;
};

TEST_F(SharedVariablesTest, EveryValueKindHasItsWireForm) {
  Vehicle* vehicle = Create<Vehicle>();  // id 0
  // One cell is reused for all cases, so each setter must fully replace the type and value of the
  // case before.
  zavo::arg_t v;
  struct Case {
    const char* name;
    std::function<void(zavo::arg_t&)> set;
    Bytes value;
  };
  const float x = 1.0f, y = -2.0f, z = 0.5f;
  // A type byte comes first, then the value, low byte first: -5 is FB FF FF FF. Texts and binary
  // carry a 16-bit length. Text ends at the first NUL while binary keeps it. A live entity has no
  // type byte of its own, as its kind takes that place.
  const Case cases[] = {
      {"int32", [](zavo::arg_t& a) { a.SetInt32(5); }, {0x0F, 5, 0, 0, 0}},
      {"int32 negative", [](zavo::arg_t& a) { a.SetInt32(-5); }, {0x0F, 0xFB, 0xFF, 0xFF, 0xFF}},
      {"int64", [](zavo::arg_t& a) { a.SetInt64(0x0102030405060708); }, {0x10, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"float", [](zavo::arg_t& a) { a.SetFloat(1.0f); }, {0x12, 0, 0, 0x80, 0x3F}},
      {"bool", [](zavo::arg_t& a) { a.SetBool(true); }, {0x11, 1}},
      {"vector", [&](zavo::arg_t& a) { a.SetVector(x, y, z); },
       {0x19, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F}},
      {"string", [](zavo::arg_t& a) { a.SetString("abc"); }, {0x13, 3, 0, 'a', 'b', 'c'}},
      {"string cut at NUL", [](zavo::arg_t& a) { a.SetString(std::string_view("ab\0c", 4)); },
       {0x13, 2, 0, 'a', 'b'}},
      {"empty string", [](zavo::arg_t& a) { a.SetString(""); }, {0x13, 0, 0}},
      {"object", [](zavo::arg_t& a) { a.SetObject("{}"); }, {0x14, 2, 0, '{', '}'}},
      {"binary", [](zavo::arg_t& a) { a.SetBinary("\x01\x00\x02", 3); }, {0x18, 3, 0, 1, 0, 2}},
      {"null", [](zavo::arg_t& a) { a.SetNull(); }, {0x1A}},
      {"live entity", [&](zavo::arg_t& a) { a.SetEntity(1, vehicle->GetId()); }, {1, 0, 0}},
      {"stale entity", [](zavo::arg_t& a) { a.SetEntity(1, 9); }, {0x1A}},
      {"entity kind 11", [](zavo::arg_t& a) { a.SetEntity(11, 0); }, {0x1A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(v);
    const nettest::Sent s = Only([&] { markers_[2]->SetVariable(kKey, v); });
    Bytes expected = Expect(54).Raw({6, 2, 0}).Put(kKey);
    expected.insert(expected.end(), c.value.begin(), c.value.end());
    EXPECT_EQ(s.bytes, expected);
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
    EXPECT_TRUE(worldtest::IsToAll(s));
  }
  // A stale reference is sent as Null but stored as given.
  EXPECT_EQ(markers_[2]->GetVariable(kKey).EntityKind(), 11);
}

// 3 bytes of message header, 3 of entity, 8 of key, 1 type byte and 4 of value make 19.
TEST_F(SharedVariablesTest, Int32IsNineteenBytes) {
  const nettest::Sent s = Only([&] { markers_[2]->SetVariable(kKey, Int32(5)); });
  EXPECT_EQ(s.bytes.size(), 19u);
  EXPECT_EQ(s.bytes, Message({0x0F, 5, 0, 0, 0}));
}

TEST_F(SharedVariablesTest, TextsLongerThanTheLengthFieldAreCutOnACharacterBoundary) {
  // 65534 ASCII bytes then a two-byte character: the character does not fit.
  std::string text(65534, 'x');
  // The total is now 65536, one more than a 16-bit length can hold. Cutting at 65535 would split
  // the character, so the text goes back to 65534.
  text += "\xC3\xA9";
  const nettest::Sent s = Only([&] { markers_[2]->SetVariable(kKey, Text(text)); });
  // Header, entity and key. The type byte and two length bytes follow, hence the further 3 in the
  // size check.
  const std::size_t head = 3 + 3 + 8;
  ASSERT_EQ(s.bytes.size(), head + 3 + 65534);
  EXPECT_EQ(s.bytes[head], 0x13);
  // Puts the length together from its low and high byte: FE and FF give 65534.
  EXPECT_EQ(s.bytes[head + 1] | s.bytes[head + 2] << 8, 65534);
  EXPECT_EQ(markers_[2]->GetVariable(kKey).View(), text);  // stored whole
}

TEST_F(SharedVariablesTest, SetVariablesSendsOneMessageWithEveryPairAndNoCount) {
  zavo::VariablePairs pairs;
  pairs.emplace_back(1, Int32(7));
  pairs.emplace_back(2, Text("hi"));
  pairs.emplace_back(1, Int32(8));  // the same key again: the last value wins
  const nettest::Sent s = Only([&] { markers_[2]->SetVariables(pairs); });
  // Both values of key 1 are sent, in the order given; repeats are merged only in the store. The
  // first key follows the entity directly, with no number of pairs between them.
  EXPECT_EQ(s.bytes, Bytes(Expect(54)
                               .Raw({6, 2, 0})
                               .Put<std::uint64_t>(1)
                               .Raw({0x0F, 7, 0, 0, 0})
                               .Put<std::uint64_t>(2)
                               .Raw({0x13, 2, 0, 'h', 'i'})
                               .Put<std::uint64_t>(1)
                               .Raw({0x0F, 8, 0, 0, 0})));
  // Key 1 keeps the place of its first write although its value came last.
  EXPECT_EQ(markers_[2]->VariableKeys(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(markers_[2]->GetVariable(1).AsInt32(), 8);

  // An empty list still sends a message, made up of header and entity alone.
  const nettest::Sent empty = Only([&] { markers_[1]->SetVariables({}); });
  EXPECT_EQ(empty.bytes, Bytes(Expect(54).Raw({6, 1, 0})));
}

TEST_F(SharedVariablesTest, TheStoreKeepsOneValuePerKeyInInsertionOrder) {
  Marker& m = *markers_[0];
  // A key never set reads as Null too, so only HasVariable can tell it from one set to Null.
  EXPECT_TRUE(m.GetVariable(42).IsNull());
  EXPECT_FALSE(m.HasVariable(42));
  m.SetVariable(42, zavo::arg_t());  // Null counts as set
  EXPECT_TRUE(m.HasVariable(42));
  m.SetVariable(7, Text("first"));
  m.SetVariable(42, Int32(1));
  m.SetVariable(7, Text("second"));
  // Overwriting keeps the place: 42 came first and stays first, though 7 was written last.
  EXPECT_EQ(m.VariableKeys(), (std::vector<std::uint64_t>{42, 7}));
  EXPECT_EQ(m.GetVariable(7).View(), "second");
  EXPECT_EQ(m.GetVariable(42).AsInt32(), 1);

  // The stored cell is a copy of its own.
  zavo::arg_t original = Text("mine");
  m.SetVariable(9, original);
  original.SetString("changed");
  EXPECT_EQ(m.GetVariable(9).View(), "mine");
  // Drops the messages of the calls above, which would otherwise spoil the check that storing a
  // map sends nothing.
  SendPath::Get().Flush();

  // Storing a map sends nothing and goes in ascending key order.
  std::map<std::uint64_t, zavo::arg_t> map;
  // Filled out of order on purpose. This marker has no variables yet, so the key order can come
  // only from the map.
  map[30] = Int32(3);
  map[10] = Int32(1);
  map[20] = Int32(2);
  markers_[1]->StoreVariables(map);
  EXPECT_EQ(markers_[1]->VariableKeys(), (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_TRUE(SendPath::Get().FlushSends().empty());

  // A new entity in recycled memory starts without variables.
  markers_[0]->Destroy();
  // From here on m refers to the destroyed marker, so the checks go through the new pointer.
  markers_[0] = Create<Marker>();
  EXPECT_TRUE(markers_[0]->VariableKeys().empty());
  EXPECT_FALSE(markers_[0]->HasVariable(42));
}

// The method fixes the type on the wire whatever the cell holds, and a cell of another type is
// written as that type's zero, or as FF FF FF for an entity. The store ignores the method and
// keeps the cell's own type.
TEST_F(SharedVariablesTest, TypedFormsWriteTheNamedTypeAndStoreTheCellAsGiven) {
  zavo::arg_t text = Text("not a number");
  zavo::arg_t v;
  v.SetVector(1, 2, 3);
  zavo::arg_t yes;
  yes.SetBool(true);
  struct Case {
    const char* name;
    void (qor::Entity::*op)(std::uint64_t, const zavo::arg_t&);
    zavo::arg_t value;
    Bytes bytes;
    int priority;
  };
  // Nothing is converted: an int32 of 5 given to the int64 form is sent as 0, not widened. Id 300
  // is 0x012C, so 2C 01. Only the int32 form goes out at high priority.
  const Case cases[] = {
      {"int32", &qor::Entity::SetVariableInt32, Int32(-2), {0x0F, 0xFE, 0xFF, 0xFF, 0xFF}, HIGH_PRIORITY},
      {"int32 of text", &qor::Entity::SetVariableInt32, text, {0x0F, 0, 0, 0, 0}, HIGH_PRIORITY},
      {"int64 of int32", &qor::Entity::SetVariableInt64, Int32(5), {0x10, 0, 0, 0, 0, 0, 0, 0, 0}, MEDIUM_PRIORITY},
      {"float of text", &qor::Entity::SetVariableFloat, text, {0x12, 0, 0, 0, 0}, MEDIUM_PRIORITY},
      {"vector", &qor::Entity::SetVariableVector, v,
       {0x19, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40}, MEDIUM_PRIORITY},
      {"vector of int", &qor::Entity::SetVariableVector, Int32(1), {0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       MEDIUM_PRIORITY},
      {"bool", &qor::Entity::SetVariableBool, yes, {0x11, 1}, MEDIUM_PRIORITY},
      {"bool of int", &qor::Entity::SetVariableBool, Int32(1), {0x11, 0}, MEDIUM_PRIORITY},
      // Not looked up: a stale reference keeps its kind and id.
      {"entity unchecked", &qor::Entity::SetVariableEntity, EntityRef(1, 300), {1, 0x2C, 0x01}, MEDIUM_PRIORITY},
      {"entity of text", &qor::Entity::SetVariableEntity, text, {0xFF, 0xFF, 0xFF}, MEDIUM_PRIORITY},
      {"entity kind 11", &qor::Entity::SetVariableEntity, EntityRef(11, 3), {0xFF, 0xFF, 0xFF}, MEDIUM_PRIORITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner parentheses are needed, because a call binds tighter than ->*.
    const nettest::Sent s = Only([&] { (markers_[2]->*c.op)(kKey, c.value); });
    Bytes expected = Expect(54).Raw({6, 2, 0}).Put(kKey);
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(s.bytes, expected);
    EXPECT_EQ(s.priority, c.priority);
    EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
    EXPECT_TRUE(worldtest::IsToAll(s));
    // For "int32 of text" the wire carried 0, yet the stored cell is still text.
    EXPECT_EQ(markers_[2]->GetVariable(kKey).Type(), c.value.Type());
  }
}

// The block is a 32-bit count, then all keys, then all values in the same order. Nothing is
// aligned to bytes, so it can follow any number of bits.
TEST_F(SharedVariablesTest, VariablesBlockFollowsTheBitPositionWithoutPadding) {
  Pickup* target = Create<Pickup>();
  RakNet::BitStream empty;
  markers_[0]->WriteVariables(empty);
  // No variables still means a count: four zero bytes.
  EXPECT_EQ(Bytes(empty.GetData(), empty.GetData() + empty.GetNumberOfBytesUsed()), (Bytes{0, 0, 0, 0}));

  Marker& m = *markers_[1];
  m.SetVariable(5, Int32(0x01020304));
  m.SetVariable(6, EntityRef(3, target->GetId()));
  m.SetVariable(7, EntityRef(3, 77));  // stale
  RakNet::BitStream out;
  // This single bit shifts everything after it off the byte boundaries, so any padding would show
  // in the bit count.
  out.Write1();  // a checkpoint's visibility bit
  m.WriteVariables(out);
  // One bit, the count, three keys, then 8 + 32 for the int32, 8 + 16 for the entity and 8 for
  // Null: 297 bits. Fatal, because the reads below depend on this layout.
  ASSERT_EQ(out.GetNumberOfBitsUsed(), 1u + 32 + 3 * 64 + 40 + 24 + 8);

  Bytes bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
  RakNet::BitStreamView view(bytes.data(), static_cast<unsigned>(bytes.size()));
  bool visible = false;
  std::uint32_t count = 0;
  std::uint64_t keys[3] = {};
  std::uint8_t code = 0, kind = 0, nullCode = 0;
  std::int32_t value = 0;
  std::uint16_t id = 0;
  // The && chain fixes the order of the reads, which has to match the order of writing, and stops
  // at the first that fails.
  ASSERT_TRUE(view.Read(visible) && view.Read(count));
  for (auto& k : keys) ASSERT_TRUE(view.Read(k));
  // The live entity's kind is read where a type byte would stand; the stale one has shrunk to the
  // Null code, with no id after it.
  ASSERT_TRUE(view.Read(code) && view.Read(value) && view.Read(kind) && view.Read(id) && view.Read(nullCode));
  EXPECT_TRUE(visible);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(keys[0], 5u);
  EXPECT_EQ(keys[2], 7u);
  EXPECT_EQ(code, 0x0F);
  EXPECT_EQ(value, 0x01020304);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(id, target->GetId());
  EXPECT_EQ(nullCode, 0x1A);
}

}  // namespace
