// Voice data (152): forwarded unread to the sender's voice targets, by the
// main thread or, in the threaded mode, by the sync thread from its copy of
// the targets, which follows every change at once.

#include "SyncTestSupport.h"

#include "server/network/VoiceBitStreamAllocator.h"

namespace synctest {
namespace {

using namespace zavo_bot;

class VoiceRelayTest : public SyncTest {
 protected:
  static std::vector<std::uint16_t> VoiceTargetsOf(const std::vector<Sent>& sent, const Bytes& packet) {
    std::vector<std::uint16_t> targets;
    for (const Sent& s : sent)
      if (!s.bytes.empty() && s.bytes[0] == packet[0]) targets.insert(targets.end(), s.targets.begin(), s.targets.end());
    return targets;
  }
};

TEST_F(VoiceRelayTest, VoiceGoesToTheTargetsWithTheSenderInFront) {
  Players players(4);
  players[1]->EnableVoiceTo(players[3]);
  players[1]->EnableVoiceTo(players[0]);
  const Bytes packet = EncodeVoice({1, 2, 3, 4, 5});
  Receive(1, packet);
  std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  ExpectSyncRelay(sent[0], Relayed(packet, 1), 1, {3, 0});
  EXPECT_EQ(sent[0].bytes.size(), packet.size() + 2);

  // No targets: nothing sent.
  Receive(2, packet);
  EXPECT_TRUE(Relays().empty());
}

TEST_F(VoiceRelayTest, ThreadedModeFollowsEveryChangeOfTheTargetsAtOnce) {
  UseThreadedMode(false);
  Players players(4);
  const Bytes packet = EncodeVoice({9, 9});
  EXPECT_EQ(Receive(1, packet), 1);
  EXPECT_TRUE(SyncThreadRelays().empty());

  // A new target hears the very next packet, from the sync thread.
  players[1]->EnableVoiceTo(players[2]);
  EXPECT_EQ(Receive(1, packet), 1);
  std::vector<Sent> sent = SyncThreadRelays();
  ASSERT_EQ(sent.size(), 1u);
  ExpectSyncRelay(sent[0], Relayed(packet, 1), 1, {2});
  EXPECT_TRUE(Relays().empty());

  players[1]->EnableVoiceTo(players[3]);
  Receive(1, packet);
  EXPECT_EQ(VoiceTargetsOf(SyncThreadRelays(), packet), (std::vector<std::uint16_t>{2, 3}));

  // A removed target hears nothing more.
  players[1]->DisableVoiceTo(players[2]);
  Receive(1, packet);
  EXPECT_EQ(VoiceTargetsOf(SyncThreadRelays(), packet), (std::vector<std::uint16_t>{3}));

  // A target who leaves neither, even before anyone rebuilds a list; nor
  // does the next player in his slot.
  playertest::Leave(players[3]);
  Receive(1, packet);
  EXPECT_TRUE(SyncThreadRelays().empty());
  playertest::Join(3);
  Receive(1, packet);
  EXPECT_TRUE(SyncThreadRelays().empty());
}

TEST_F(VoiceRelayTest, TheMainThreadStopsSendingToATargetWhoLeft) {
  Players players(4);
  players[1]->EnableVoiceTo(players[3]);
  players[1]->EnableVoiceTo(players[2]);
  const Bytes packet = EncodeVoice({1});
  Receive(1, packet);
  EXPECT_EQ(VoiceTargetsOf(Relays(), packet), (std::vector<std::uint16_t>{3, 2}));
  playertest::Leave(players[3]);
  playertest::Join(3);  // someone else in the slot
  Receive(1, packet);
  EXPECT_EQ(VoiceTargetsOf(Relays(), packet), (std::vector<std::uint16_t>{2}));
}

TEST_F(VoiceRelayTest, APoolKeepsAtMost1024IdleStreams) {
  qor::VoiceBitStreamAllocator pool;
  {
    std::vector<std::shared_ptr<RakNet::BitStream>> out;
    for (int i = 0; i < 1025; ++i) out.push_back(pool.AllocateBitStream());
    out.back()->Write(std::uint32_t{7});
  }
  EXPECT_EQ(pool.IdleCount(), 1024u);
  // A stream comes back empty.
  EXPECT_EQ(pool.AllocateBitStream()->GetNumberOfBitsUsed(), 0u);
}

}  // namespace
}  // namespace synctest
