// Blips as clients receive them: the create message, the cached snapshot
// record, every setter's message and the route messages with their rule for
// player lists.

#include "ListTestSupport.h"
#include "server/world/Blip.h"

namespace {

using kindtest::BitBuilder;
using kindtest::Bits;
using kindtest::BitsOf;
using kindtest::Message;
using kindtest::V;
using qor::GameMessageId;

// Expected bytes are spelled out field by field with BitBuilder and compared with what the blip
// really sends or writes. Creation, setters, snapshots and routes are thus checked bit for bit,
// not through the blip's own writing code.
class BlipTest : public kindtest::ListTest {
 protected:
  BlipTest() : ListTest({qor::entity_t::Blip}) {}

  // The arguments differ from one another, so two swapped fields show up in the bytes. The id is
  // not passed in: it comes from creation, and the first blip of a test gets 0.
  static qor::Blip* NewBlip(const std::string& name = "Home") {
    return qor::CreateEntity<qor::Blip>(0x1234u, V{1, 2, 3}, name, std::uint8_t{5}, std::uint8_t{200}, 0.5f, 100.0f,
                                        std::uint8_t{1}, std::int16_t{-90}, 7u);
  }
  // The create fields of NewBlip.
  static Bits Fields(std::uint16_t id, const std::string& name = "Home") {
    // Wire order is not argument order. The 7 passed last follows the id, alpha 200 comes before
    // the position, and colour 5 waits until after the scale. The name closes the block because
    // its length varies; the fields before it take 35 bytes.
    BitBuilder b;
    b.Put(id).Put<std::uint32_t>(7).Put<std::uint32_t>(0x1234).Put<std::uint8_t>(200).Put(V{1, 2, 3});
    b.Put(0.5f).Put<std::uint8_t>(5).Put(100.0f).Put<std::uint8_t>(1).Put<std::int16_t>(-90).Text(name);
    return b;
  }
  // Returns the bits of one snapshot. Writing it also leaves the create record valid, which the
  // setter test relies on.
  static Bits Snapshot(qor::Blip& blip) {
    return kindtest::Written([&](RakNet::BitStream& out) { blip.WriteSnapshot(out); });
  }
};

TEST_F(BlipTest, CreateMessageAndCachedSnapshotRecord) {
  NewBlip();  // id 0: the next one shows its id in the bytes
  qor::Blip* blip = nullptr;
  const nettest::Sent s = OnlySend([&] { blip = NewBlip(); });
  ASSERT_EQ(blip->GetId(), 1);
  // Only the id differs between two blips made by NewBlip, so Fields(1) also proves that the
  // second blip's own id went out.
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::CreateBlip).Append(Fields(1))));
  EXPECT_EQ(s.priority, HIGH_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  EXPECT_TRUE(worldtest::IsToAll(s));
  EXPECT_EQ(blip->GetModel(), 0x1234u);

  // The record repeats the create fields without the message head and ends with the variables
  // part, here an empty one.
  EXPECT_EQ(Snapshot(*blip), Bits(BitBuilder().Append(Fields(1)).NoVariables()));
  EXPECT_TRUE(blip->IsCreateRecordValid());

  zavo::arg_t value;
  value.SetInt32(9);
  blip->SetVariable(0xABCDEF, value);
  // With one variable set, the same fields are followed by the count 1, the 64-bit key, a byte of
  // 15 and the 32-bit value 9.
  EXPECT_EQ(Snapshot(*blip), Bits(BitBuilder()
                                      .Append(Fields(1))
                                      .Put<std::uint32_t>(1)
                                      .Put<std::uint64_t>(0xABCDEF)
                                      .Put<std::uint8_t>(15)
                                      .Put<std::int32_t>(9)));
}

// Each case runs the same cycle: write a snapshot so the record is valid, call one setter, compare
// its message, then see the record stale. A setter that left the record valid would let later
// snapshots carry the old value.
TEST_F(BlipTest, EverySetterSendsItsMessageAndMarksTheRecordStale) {
  qor::Blip* blip = NewBlip();
  struct Case {
    const char* name;
    std::function<void()> set;
    GameMessageId message;
    // What the message holds behind its head and the blip id, which the loop adds for each case.
    Bits afterId;
  };
  // All cases act on one blip in this order, and the getters after the loop see the last value of
  // each field. That is why the empty name follows "Shop", and why short range goes off before it
  // goes on again.
  const Case cases[] = {
      {"colour", [&] { blip->SetColor(66); }, GameMessageId::SetBlipColor, BitBuilder().Put<std::uint8_t>(66)},
      {"alpha", [&] { blip->SetAlpha(17); }, GameMessageId::SetBlipAlpha, BitBuilder().Put<std::uint8_t>(17)},
      {"name", [&] { blip->SetName("Shop"); }, GameMessageId::SetBlipName, BitBuilder().Text("Shop")},
      {"empty name", [&] { blip->SetName(""); }, GameMessageId::SetBlipName, BitBuilder().Put<std::uint16_t>(0)},
      {"scale", [&] { blip->SetScale(2.5f); }, GameMessageId::SetBlipScale, BitBuilder().Put(2.5f)},
      {"short range off", [&] { blip->SetShortRange(false); }, GameMessageId::SetBlipShortRange,
       BitBuilder().Bit(false)},
      {"short range on", [&] { blip->SetShortRange(true); }, GameMessageId::SetBlipShortRange, BitBuilder().Bit(true)},
      {"rotation", [&] { blip->SetRotationAngle(-32000); }, GameMessageId::SetBlipRotation,
       BitBuilder().Put<std::int16_t>(-32000)},
      {"draw distance", [&] { blip->SetDrawDistance(750.0f); }, GameMessageId::SetBlipDrawDistance,
       BitBuilder().Put(750.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setter of the previous case left the record stale, so it has to be written again or the
    // next assertion would fail.
    Snapshot(*blip);
    ASSERT_TRUE(blip->IsCreateRecordValid());
    const nettest::Sent s = OnlySend(c.set);
    // Short range travels here as a single bit, whereas the create fields and the snapshot give it
    // a whole byte.
    EXPECT_EQ(BitsOf(s), Bits(Message(c.message).Put(blip->GetId()).Append(c.afterId)));
    // Setters go out at medium priority and without ordering, unlike the create message, which is
    // high priority and ordered.
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE);
    EXPECT_TRUE(worldtest::IsToAll(s));
    EXPECT_FALSE(blip->IsCreateRecordValid());
  }
  EXPECT_EQ(blip->GetColor(), 66);
  EXPECT_EQ(blip->GetAlpha(), 17);
  EXPECT_EQ(blip->GetName(), "");
  EXPECT_EQ(blip->GetScale(), 2.5f);
  // The blip started with short range on, was switched off and then on again, so this reads the
  // result of the last case.
  EXPECT_TRUE(blip->GetShortRange());
  EXPECT_EQ(blip->GetRotationAngle(), -32000);
  EXPECT_EQ(blip->GetDrawDistance(), 750.0f);

  // The snapshot carries the new state, an empty name as length 0.
  EXPECT_EQ(Snapshot(*blip), Bits(BitBuilder()
                                      .Put(blip->GetId())
                                      .Put<std::uint32_t>(7)
                                      .Put<std::uint32_t>(0x1234)
                                      .Put<std::uint8_t>(17)
                                      .Put(V{1, 2, 3})
                                      .Put(2.5f)
                                      .Put<std::uint8_t>(66)
                                      .Put(750.0f)
                                      .Put<std::uint8_t>(1)
                                      .Put<std::int16_t>(-32000)
                                      .Put<std::uint16_t>(0)
                                      .NoVariables()));
}

TEST_F(BlipTest, RoutesFollowThePlayerListRule) {
  // One player more than the limit, so that lists just below, exactly at and just above
  // kMaxPlayers can all be built.
  kindtest::Players players(kindtest::kMaxPlayers + 1);
  qor::Blip* blip = NewBlip();
  // The message is the same for every list: the id, then the two route arguments 3 and 1.5. Only
  // the receivers change from case to case.
  const Bits route = Message(GameMessageId::RouteBlip).Put(blip->GetId()).Put<std::uint8_t>(3).Put(1.5f);

  enum class To { All, Address, Ids, Nobody };
  struct Case {
    const char* name;
    std::vector<zavo::IPlayer*> list;
    To to;
    // Expected targets for To::Ids. Left empty, it stands for the ids 0 up to the list size minus
    // one, which saves writing out the long list.
    std::vector<std::uint16_t> ids;
  };
  // Four entries that come down to two receivers: the null is dropped, the second players[4] is
  // merged with the first, and the ids come out ascending as 1, 4 although 4 was listed first.
  std::vector<zavo::IPlayer*> repeated = {players[4], nullptr, players[1], players[4]};
  const Case cases[] = {
      {"empty list: everyone", {}, To::All, {}},
      {"one player: his address", {players[3]}, To::Address, {}},
      {"one null entry: nobody", {nullptr}, To::Nobody, {}},
      {"null entries left out, each player once", repeated, To::Ids, {1, 4}},
      {"only null entries: nobody", {nullptr, nullptr}, To::Nobody, {}},
      {"maxplayers - 1 entries: all of them", players.First(kindtest::kMaxPlayers - 1), To::Ids, {}},
      {"maxplayers entries: nobody", players.First(kindtest::kMaxPlayers), To::Nobody, {}},
      {"more than maxplayers: nobody", players.First(kindtest::kMaxPlayers + 1), To::Nobody, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SendsOf is used because some cases expect no send at all; the count is checked separately
    // below.
    const auto sends = SendsOf([&] { blip->RouteFor(c.list, 3, 1.5f); });
    if (c.to == To::Nobody) {
      EXPECT_TRUE(sends.empty());
      continue;
    }
    ASSERT_EQ(sends.size(), 1u);
    const nettest::Sent& s = sends[0];
    EXPECT_EQ(BitsOf(s), route);
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE);
    switch (c.to) {
      case To::All:
        EXPECT_TRUE(worldtest::IsToAll(s));
        break;
      case To::Address:
        // A list of one goes straight to that player's address instead of through a target list,
        // so targets are not what is compared here.
        EXPECT_TRUE(playertest::IsToAddressOnly(s, playertest::FakePlayerPeer::AddressOf(3)));
        break;
      default: {
        // For the case with kMaxPlayers - 1 entries this is empty and gets filled with 0, 1, 2 and
        // so on, the ids of the first players.
        std::vector<std::uint16_t> expected = c.ids;
        if (expected.empty())
          for (std::uint16_t id = 0; id < c.list.size(); ++id) expected.push_back(id);
        EXPECT_EQ(s.targets, expected);
        EXPECT_FALSE(s.broadcast);
      }
    }
  }

  // Unrouting follows the same rule and keeps nothing in the blip.
  EXPECT_TRUE(worldtest::IsToAll(OnlySend([&] { blip->UnrouteFor({}); })));
  // The list names player 2 before player 0, yet the targets below are ascending.
  const nettest::Sent s = OnlySend([&] { blip->UnrouteFor({players[2], players[0]}); });
  // Unrouting needs only the id; it carries neither of the two route arguments.
  EXPECT_EQ(BitsOf(s), Bits(Message(GameMessageId::UnrouteBlip).Put(blip->GetId())));
  EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{0, 2}));
  // The limit holds here too: a list that reaches kMaxPlayers entries sends nothing, it does not
  // fall back to everyone.
  EXPECT_TRUE(SendsOf([&] { blip->UnrouteFor(players.First(kindtest::kMaxPlayers)); }).empty());
}

}  // namespace
