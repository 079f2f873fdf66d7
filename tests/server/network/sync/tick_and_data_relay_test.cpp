// The tick sync (141), answered once in either mode, and the player data
// relay (153), forwarded unread with the sender's id in place of the target.

#include "SyncTestSupport.h"

namespace synctest {
namespace {

using namespace zavo_bot;

class TickAndDataRelayTest : public SyncTest {
 protected:
  static void ExpectTickAnswer(const Sent& s, std::uint32_t clientValue, std::uint16_t sender) {
    ASSERT_EQ(s.bytes.size(), 9u);
    EXPECT_EQ(s.bits, 72u);
    const std::optional<TickAnswer> answer = DecodeTickAnswer(s.bytes);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->clientValue, clientValue);
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
    EXPECT_EQ(s.reliability, UNRELIABLE);
    EXPECT_EQ(s.channel, 0);
    EXPECT_FALSE(s.broadcast);
    EXPECT_EQ(s.guid, 0x1000u + sender);
    EXPECT_TRUE(s.targets.empty());
  }
};

TEST_F(TickAndDataRelayTest, TheMainThreadAnswersATickSyncOnceWithTheTickCount) {
  Players players(3);
  const std::int32_t before = qor::GetTickCount();
  Receive(2, EncodeTickSync(0xDEADBEEF));
  const std::int32_t after = qor::GetTickCount();
  EXPECT_TRUE(SyncThreadRelays().empty());
  std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  ExpectTickAnswer(sent[0], 0xDEADBEEF, 2);
  const std::int32_t tick = static_cast<std::int32_t>(DecodeTickAnswer(sent[0].bytes)->tickCount);
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
  // No player in the slot: no answer.
  Receive(7, EncodeTickSync(1));
  EXPECT_TRUE(Relays().empty());
}

TEST_F(TickAndDataRelayTest, TheSyncThreadAnswersATickSyncOnceWithThePassTime) {
  UseThreadedMode(false);
  Players players(3);
  const std::uint32_t passTime = qor::GetTickCountBase() + 123456;
  EXPECT_EQ(Receive(2, EncodeTickSync(0x01020304), passTime), 1);
  EXPECT_TRUE(Relays().empty());
  std::vector<Sent> sent = SyncThreadRelays();
  ASSERT_EQ(sent.size(), 1u);
  ExpectTickAnswer(sent[0], 0x01020304, 2);
  EXPECT_EQ(DecodeTickAnswer(sent[0].bytes)->tickCount, 123456u);
  // A slot without an enabled entry: handled, not answered by either thread.
  EXPECT_EQ(Receive(9, EncodeTickSync(5), passTime), 1);
  EXPECT_TRUE(SyncThreadRelays().empty());
  EXPECT_TRUE(Relays().empty());
}

TEST_F(TickAndDataRelayTest, ADataRelayToEveryStreamerCarriesTheSenderInPlaceOfTheTarget) {
  Players players(4);
  Stream(1, 3);
  Stream(1, 0);
  const Bytes packet = EncodeDataRelay(0xFFFF, {7, 8}, {1, 2, 3, 4});
  Receive(1, packet);
  std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected = packet;
  expected[1] = 1;
  expected[2] = 0;
  EXPECT_EQ(sent[0].bytes, expected);
  EXPECT_EQ(sent[0].bytes.size(), packet.size());
  EXPECT_EQ(sent[0].priority, HIGH_PRIORITY);
  EXPECT_EQ(sent[0].reliability, UNRELIABLE);
  EXPECT_EQ(sent[0].channel, 0);
  EXPECT_EQ(sent[0].targets, (std::vector<std::uint16_t>{3, 0}));

  // From a player who streams nobody: nothing.
  Receive(2, packet);
  EXPECT_TRUE(Relays().empty());
}

TEST_F(TickAndDataRelayTest, ADataRelayToOnePlayerNeedsHimToStreamTheSender) {
  Players players(4);
  Stream(1, 3);  // 3 streams 1; 2 does not
  const Bytes toThree = EncodeDataRelay(3, {0, 0}, {9});
  Receive(1, toThree);
  std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected = toThree;
  expected[1] = 1;
  expected[2] = 0;
  EXPECT_EQ(sent[0].bytes, expected);
  EXPECT_EQ(sent[0].address, players[3]->GetAddress());
  EXPECT_TRUE(sent[0].targets.empty());
  EXPECT_EQ(sent[0].reliability, UNRELIABLE);

  const Bytes cases[] = {
      EncodeDataRelay(2, {0, 0}, {9}),                 // does not stream the sender
      EncodeDataRelay(11, {0, 0}, {9}),                // nobody there
      EncodeDataRelay(3, {0, 0}, {9}, 9),              // announces more bits than it holds
      EncodeDataRelay(0xFFFF, {0, 0}, {9}, 1000),      // the same to every streamer
      Bytes{153},                                      // too short for a target
      Bytes{153, 0xFF},
  };
  for (const Bytes& packet : cases) Receive(1, packet);
  EXPECT_TRUE(Relays().empty());
  // A sender without a player: nothing either.
  Receive(9, toThree);
  EXPECT_TRUE(Relays().empty());
}

}  // namespace
}  // namespace synctest
