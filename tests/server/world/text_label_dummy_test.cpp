// Text labels and dummy entities: create messages, snapshot records and the
// setters' messages.

#include <map>

#include "KindTestSupport.h"
#include "server/world/DummyEntity.h"
#include "server/world/TextLabel.h"

namespace {

using kindtest::BitBuilder;
using kindtest::Bits;
using kindtest::BitsOf;
using kindtest::Message;
using kindtest::V;
using qor::GameMessageId;

class LabelAndDummyTest : public kindtest::KindTest {
 protected:
  // The base gets both entity kinds because the tests below create labels as well as dummies.
  LabelAndDummyTest() : KindTest({qor::entity_t::TextLabel, qor::entity_t::DummyEntity}) {}
};

TEST_F(LabelAndDummyTest, LabelCreateMessageCarriesTheColourLast) {
  // The label is captured by reference because its id is known only after creation; the expected
  // bytes are therefore built after the send.
  qor::TextLabel* label = nullptr;
  const nettest::Sent s = OnlySend([&] {
    label = qor::CreateEntity<qor::TextLabel>(V{1, 2, 3}, "Hi", 0x80FF0010u, std::uint8_t{4}, std::uint8_t{1},
                                              25.0f, 6u);
  });
  // The wire order differs from the argument order: the last argument, 6, travels right after the
  // id, and the colour moves to the end. The same fields serve for the create message and the
  // snapshot record.
  const Bits fields = BitBuilder()
                          .Put(label->GetId())
                          .Put<std::uint32_t>(6)
                          .Text("Hi")
                          .Put(V{1, 2, 3})
                          .Put(25.0f)
                          .Put<std::uint8_t>(4)
                          .Put<std::uint8_t>(1)
                          .Put<std::uint32_t>(0x80FF0010);
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::CreateTextLabel).Append(fields)));
  EXPECT_EQ(s.priority, HIGH_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  EXPECT_TRUE(worldtest::IsToAll(s));
  EXPECT_EQ(label->GetModel(), 0u);
  EXPECT_EQ(label->GetRotation(), (V{0, 0, 0}));
  EXPECT_EQ(label->GetColor(), 0x80FF0010u);
  // A snapshot record has no message header and ends with the marker for no variables, which the
  // create message does not carry.
  EXPECT_EQ(kindtest::Written([&](RakNet::BitStream& out) { label->WriteSnapshot(out); }),
            Bits(BitBuilder().Append(fields).NoVariables()));

  // An empty text travels as length 0.
  const nettest::Sent empty =
      OnlySend([] { qor::CreateEntity<qor::TextLabel>(V{}, "", 0u, std::uint8_t{0}, std::uint8_t{0}, 0.0f, 0u); });
  // The first label still exists, so this one has id 1. The 16-bit zero after the first 32-bit
  // zero is the text length, with no characters behind it; the later 16-bit zero covers the two
  // single-byte fields at once.
  EXPECT_EQ(BitsOf(empty), Bits(Message(GameMessageId::CreateTextLabel)
                                    .Put<std::uint16_t>(1)
                                    .Put<std::uint32_t>(0)
                                    .Put<std::uint16_t>(0)
                                    .Put(V{})
                                    .Put(0.0f)
                                    .Put<std::uint16_t>(0)
                                    .Put<std::uint32_t>(0)));
}

// All cases run in order on one label, so the getters after the loop check that every setter also
// stored its value and that none overwrote another's.
TEST_F(LabelAndDummyTest, LabelSetters) {
  qor::TextLabel* label =
      qor::CreateEntity<qor::TextLabel>(V{}, "A", 0u, std::uint8_t{0}, std::uint8_t{0}, 10.0f, 0u);
  struct Case {
    const char* name;
    std::function<void()> set;
    GameMessageId message;
    // What follows the label's id in the message. It is kept as bits and not as bytes because the
    // line of sight flag takes a single bit.
    Bits afterId;
  };
  const Case cases[] = {
      {"colour alone", [&] { label->SetColor(0x01020304); }, GameMessageId::SetTextLabelColor,
       BitBuilder().Put<std::uint32_t>(0x01020304)},
      {"text", [&] { label->SetText("Welcome"); }, GameMessageId::SetTextLabelText, BitBuilder().Text("Welcome")},
      {"line of sight on", [&] { label->SetLos(true); }, GameMessageId::SetTextLabelLos, BitBuilder().Bit(true)},
      {"font", [&] { label->SetFont(7); }, GameMessageId::SetTextLabelFont, BitBuilder().Put<std::uint8_t>(7)},
      {"draw distance", [&] { label->SetDrawDistance(33.5f); }, GameMessageId::SetTextLabelDrawDistance,
       BitBuilder().Put(33.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nettest::Sent s = OnlySend(c.set);
    EXPECT_EQ(BitsOf(s), Bits(Message(c.message).Put(label->GetId()).Append(c.afterId)));
    // Changes go out with medium priority and without ordering, unlike the creation, which is sent
    // with high priority and in order.
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE);
    EXPECT_TRUE(worldtest::IsToAll(s));
  }
  EXPECT_EQ(label->GetColor(), 0x01020304u);
  EXPECT_EQ(label->GetText(), "Welcome");
  EXPECT_TRUE(label->GetLos());
  EXPECT_EQ(label->GetFont(), 7);
  EXPECT_EQ(label->GetDrawDistance(), 33.5f);
  // Three bytes of message header and two of id make 40 bits, and the flag adds one: 41. The value
  // was true before this call, so the getter below proves a real change.
  EXPECT_EQ(OnlySend([&] { label->SetLos(false); }).bits, 8u * 5 + 1);
  EXPECT_FALSE(label->GetLos());
}

TEST_F(LabelAndDummyTest, DummyCarriesItsVariablesInItsCreateMessage) {
  std::map<std::uint64_t, zavo::arg_t> variables;
  // The keys are inserted as 30, 10, 20 on purpose; std::map iterates in ascending order, and the
  // message must follow that.
  variables[30].SetString("x");
  variables[10].SetInt32(7);
  variables[20].SetBool(true);
  qor::DummyEntity* dummy = nullptr;
  // All sends are collected, not just one, so that a separate message for a variable would show up
  // as an extra entry.
  const auto sends = SendsOf([&] { dummy = qor::CreateEntity<qor::DummyEntity>(99u, variables, 4u); });
  // One message 119 and no variable message: keys in ascending order.
  ASSERT_EQ(sends.size(), 1u);
  // All keys come first, then the values in the same order, each behind a type byte: 15 for the
  // 32-bit integer 7, 17 for the bool as one byte, 19 for the string. The type is a parameter
  // because the same layout is expected again after the type change.
  const auto record = [&](std::uint32_t type) {
    return BitBuilder()
        .Put(dummy->GetId())
        .Put<std::uint32_t>(4)
        .Put(type)
        .Put<std::uint32_t>(3)
        .Put<std::uint64_t>(10)
        .Put<std::uint64_t>(20)
        .Put<std::uint64_t>(30)
        .Put<std::uint8_t>(15)
        .Put<std::int32_t>(7)
        .Put<std::uint8_t>(17)
        .Put<std::uint8_t>(1)
        .Put<std::uint8_t>(19)
        .Text("x");
  };
  EXPECT_EQ(BitsOf(sends[0]), Bits(Message(GameMessageId::CreateDummyEntity).Append(record(99))));
  EXPECT_EQ(sends[0].priority, MEDIUM_PRIORITY);
  EXPECT_EQ(sends[0].reliability, RELIABLE_ORDERED);
  EXPECT_TRUE(worldtest::IsToAll(sends[0]));
  EXPECT_EQ(dummy->GetDummyType(), 99u);
  EXPECT_EQ(dummy->GetPosition(), (V{0, 0, 0}));
  EXPECT_EQ(dummy->GetModel(), 0u);
  EXPECT_TRUE(dummy->IsCreateRecordValid());

  // A new type reaches everyone and the next snapshot.
  const nettest::Sent s = OnlySend([&] { dummy->SetDummyType(0xCAFE); });
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::SetDummyEntityType).Put(dummy->GetId()).Put<std::uint32_t>(0xCAFE)));
  EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  // Changing the type drops the valid flag of the create record. The snapshot below must hold
  // 0xCAFE in place of 99, with the three variables unchanged.
  EXPECT_FALSE(dummy->IsCreateRecordValid());
  EXPECT_EQ(kindtest::Written([&](RakNet::BitStream& out) { dummy->WriteSnapshot(out); }), Bits(record(0xCAFE)));
}

}  // namespace
