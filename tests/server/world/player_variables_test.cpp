// Own variables, which only the player's own client receives, and the voice
// targets the voice relay asks a player for.

#include "PlayerTestSupport.h"

namespace {

using playertest::FakePlayerPeer;
using playertest::Join;
using playertest::Leave;
using playertest::Message;
using qor::GameMessageId;
using qor::Player;

class PlayerVariablesTest : public playertest::PlayerTest {
 protected:
  static zavo::arg_t Int(std::int32_t v) {
    zavo::arg_t a;
    a.SetInt32(v);
    return a;
  }
  static zavo::arg_t Text(std::string_view v) {
    zavo::arg_t a;
    a.SetString(v);
    return a;
  }
};

// Message 54 for player `id`, before its pairs.
playertest::ByteBuilder OwnVariablesOf(std::uint16_t id) {
  // The message holds no pair count: the pairs start right after the player's id, and with no
  // pairs it ends there.
  return Message(GameMessageId::SetEntitySharedData).Put<std::uint8_t>(0).Put(id);
}

TEST_F(PlayerVariablesTest, OwnVariableGoesToThePlayerAloneAndLeavesTheRecordValid) {
  Player* p = Join(2);
  // A second player is present so that a message sent to more than its owner would have someone
  // else to reach.
  Join(3);
  (void)playertest::SnapshotOf(*p);

  p->SetOwnVariable(0x1122334455667788, Int(-2));
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, (worldtest::Bytes)OwnVariablesOf(2)
                                .Put<std::uint64_t>(0x1122334455667788)
                                .Put<std::uint8_t>(15)
                                .Put<std::int32_t>(-2));
  EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], FakePlayerPeer::AddressOf(2)));
  EXPECT_EQ(sends[0].priority, MEDIUM_PRIORITY);
  EXPECT_EQ(sends[0].reliability, RELIABLE);
  EXPECT_EQ(sends[0].channel, 0);
  // The record was encoded by the snapshot above. Own variables are not part of it, so setting one
  // must not force a new encoding.
  EXPECT_TRUE(p->IsCreateRecordValid());

  EXPECT_TRUE(p->HasOwnVariable(0x1122334455667788));
  EXPECT_EQ(p->GetOwnVariable(0x1122334455667788).AsInt32(), -2);
  // An unknown key is no error: it reads as a null value.
  EXPECT_FALSE(p->HasOwnVariable(1));
  EXPECT_TRUE(p->GetOwnVariable(1).IsNull());
  // Own variables are not shared variables.
  EXPECT_FALSE(p->HasVariable(0x1122334455667788));
}

TEST_F(PlayerVariablesTest, SeveralOwnVariablesTravelInOneMessageAndKeepTheirPlaces) {
  Player* p = Join(4);
  // Key 20 is stored before 10, so the update below meets one existing key and two new ones.
  p->SetOwnVariable(20, Int(1));
  p->SetOwnVariable(10, Int(2));
  Sends();

  // The pairs are sent in the order given, 30, 20, 40, whatever is stored already. Null is a value
  // too: it travels as tag 26 with nothing after it.
  p->SetOwnVariables({{30, Text("hi")}, {20, Int(7)}, {40, zavo::arg_t()}});
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, (worldtest::Bytes)OwnVariablesOf(4)
                                .Put<std::uint64_t>(30)
                                .Put<std::uint8_t>(19)
                                .Text("hi")
                                .Put<std::uint64_t>(20)
                                .Put<std::uint8_t>(15)
                                .Put<std::int32_t>(7)
                                .Put<std::uint64_t>(40)
                                .Put<std::uint8_t>(26));
  EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], FakePlayerPeer::AddressOf(4)));
  EXPECT_EQ(p->GetOwnVariable(20).AsInt32(), 7);
  EXPECT_EQ(p->GetOwnVariable(30).View(), "hi");
  // A stored null and a missing key both read as null; only HasOwnVariable() tells them apart.
  EXPECT_TRUE(p->HasOwnVariable(40));
  EXPECT_TRUE(p->GetOwnVariable(40).IsNull());

  p->SetOwnVariables({});
  const auto empty = Sends();
  // An empty list is still sent, as a message that ends after the player's id.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].bytes,
            (worldtest::Bytes)OwnVariablesOf(4));
}

TEST_F(PlayerVariablesTest, ValuesAClientCouldNotReadAreSentAsNull) {
  Player* p = Join(5);
  Player* gone = Join(6);
  zavo::arg_t reference;
  // Refers to player 6, who is still connected at this point.
  reference.SetEntity(0, 6);
  zavo::arg_t unknownTag;
  // The tag is written directly to get a type that the encoder has no form for.
  unknownTag.type = static_cast<zavo::arg_type>(7);

  // Sent while player 6 is present, so the reference goes out as tag 0 and his id. After he
  // leaves, the same value is sent as null, which shows that the reference is checked at each
  // send.
  p->SetOwnVariable(1, reference);
  Leave(gone);
  p->SetOwnVariables({{1, reference}, {2, unknownTag}});
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].bytes, (worldtest::Bytes)OwnVariablesOf(5)
                                .Put<std::uint64_t>(1)
                                .Put<std::uint8_t>(0)
                                .Put<std::uint16_t>(6));
  EXPECT_EQ(sends[1].bytes, (worldtest::Bytes)OwnVariablesOf(5)
                                .Put<std::uint64_t>(1)
                                .Put<std::uint8_t>(26)
                                .Put<std::uint64_t>(2)
                                .Put<std::uint8_t>(26));
  // The stored cell keeps what was given.
  EXPECT_EQ(p->GetOwnVariable(1).EntityId(), 6);
}

TEST_F(PlayerVariablesTest, VoiceTargetIdsAreRebuiltAfterAChangeAndOnEveryTenthQuery) {
  Player* speaker = Join(0);
  Player* a = Join(1);
  Player* b = Join(2);

  bool rebuilt = false;
  // With no targets and no change there is nothing to rebuild, so the flag stays false.
  EXPECT_TRUE(speaker->GetVoiceTargetIdsChecked(rebuilt).empty());
  EXPECT_FALSE(rebuilt);

  // The repeat adds no second entry and the null is ignored, which leaves the single id 1.
  speaker->EnableVoiceTo(a);
  speaker->EnableVoiceTo(a);
  speaker->EnableVoiceTo(nullptr);
  EXPECT_EQ(speaker->GetVoiceTargetIdsChecked(rebuilt), (std::vector<std::uint16_t>{1}));
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(speaker->GetVoiceListeners(), (std::vector<zavo::IPlayer*>{a}));

  // b leaves and a newcomer takes his slot: the listener list does not name
  // the newcomer (he never was a listener), and the next query rebuilds the
  // ids, so no voice goes to him, and drops the old record for good.
  speaker->EnableVoiceTo(b);
  EXPECT_EQ(speaker->GetVoiceTargetIds(), (std::vector<std::uint16_t>{1, 2}));
  Leave(b);
  // He gets id 2 like the player before him, so matching listeners by id alone would wrongly pick
  // him.
  Player* newcomer = Join(2);
  EXPECT_EQ(speaker->GetVoiceListeners(), (std::vector<zavo::IPlayer*>{a}));
  // The flag is cleared before the query, so that a true afterwards can only come from this call.
  rebuilt = false;
  EXPECT_EQ(speaker->GetVoiceTargetIdsChecked(rebuilt), (std::vector<std::uint16_t>{1}));
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(speaker->GetVoiceListeners(), (std::vector<zavo::IPlayer*>{a}));
  // Otherwise every tenth query rebuilds.
  for (int call = 1; call <= 9; ++call) {
    rebuilt = false;
    EXPECT_EQ(speaker->GetVoiceTargetIdsChecked(rebuilt), (std::vector<std::uint16_t>{1})) << call;
    EXPECT_FALSE(rebuilt) << call;
  }
  EXPECT_EQ(speaker->GetVoiceTargetIdsChecked(rebuilt), (std::vector<std::uint16_t>{1}));
  EXPECT_TRUE(rebuilt);

  // Removing rebuilds at the next query; removing someone who is no target
  // changes nothing.
  speaker->DisableVoiceTo(newcomer);
  speaker->DisableVoiceTo(nullptr);
  rebuilt = false;
  EXPECT_EQ(speaker->GetVoiceTargetIdsChecked(rebuilt), (std::vector<std::uint16_t>{1}));
  EXPECT_FALSE(rebuilt);
  // Removing a real target takes effect at the very next query, without waiting for the tenth.
  speaker->DisableVoiceTo(a);
  EXPECT_TRUE(speaker->GetVoiceTargetIds().empty());
  EXPECT_TRUE(speaker->GetVoiceListeners().empty());
}

TEST_F(PlayerVariablesTest, VoiceListenersSkipSlotsWithoutAPlayer) {
  Player* speaker = Join(0);
  Player* a = Join(5);
  Player* b = Join(6);
  // Listeners added this way appear in both the listener list and the target ids.
  speaker->AddVoiceListener(a);
  speaker->AddVoiceListener(b);
  // Slot 5 stays empty this time, so the lookup meets a slot with no player instead of a newcomer.
  // The entry is passed over and the one behind it is still found.
  Leave(a);
  EXPECT_EQ(speaker->GetVoiceListeners(), (std::vector<zavo::IPlayer*>{b}));
  EXPECT_EQ(speaker->GetVoiceTargetIds(), (std::vector<std::uint16_t>{6}));
}

}  // namespace
