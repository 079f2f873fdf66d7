// The batched join and leave notices (message 4) as every connected client
// receives them: read back byte for byte and with the protocol test client's
// decoder, in groups of 16, with joiners who left again before the slow
// step, and with the switch off.

#include <gtest/gtest.h>

#include <vector>

#include "server/network/JoinQueue.h"
#include "tests/server/world/PlayerTestSupport.h"
#include "tools/bot/Messages.h"

namespace {

using playertest::ByteBuilder;
using qor::AsyncHandlers::playerListChanges;
using zavo_bot::PlayerListChange;

// The tests fill playerListChanges by hand through Joined and Left, as the server would between
// two slow steps, then call SendPlayerListChanges themselves and read the flush.
class PlayerListChangesTest : public playertest::PlayerTest {
 protected:
  void TearDown() override {
    // The list outlives the fixture and holds raw player pointers, so entries left by a test that
    // stopped at a failed ASSERT must not reach the next one.
    playerListChanges.clear();
    PlayerTest::TearDown();
  }
  // A join entry holds the player and his id, a departure a null player and the id: the null
  // pointer is what tells the two apart.
  static void Joined(qor::Player* p) { playerListChanges.push_back({p, p->GetId()}); }
  static void Left(std::uint16_t id) { playerListChanges.push_back({nullptr, id}); }

  // The one message 4 the slow step sent, to everybody.
  static nettest::Sent Sent() {
    // Sends() takes what is queued, so a test first flushes the messages its own joins caused;
    // otherwise the count of one below would not hold.
    std::vector<nettest::Sent> sends = Sends();
    EXPECT_EQ(sends.size(), 1u);
    // EXPECT does not stop the function, so an empty flush has to return before sends[0] is read.
    if (sends.empty()) return {};
    EXPECT_TRUE(worldtest::IsToAll(sends[0]));
    EXPECT_EQ(sends[0].priority, MEDIUM_PRIORITY);
    EXPECT_EQ(sends[0].reliability, RELIABLE);
    EXPECT_EQ(sends[0].channel, 0);
    return sends[0];
  }
  static zavo_bot::PlayerListChanges Decoded(const nettest::Sent& s) {
    const std::optional<zavo_bot::Message> m = zavo_bot::DecodeMessage(s.bytes);
    EXPECT_TRUE(m && !m->malformed);
    // A failed decode gives an empty value, so the caller's comparison fails too and the empty
    // optional is not dereferenced.
    return m && !m->malformed ? std::get<zavo_bot::PlayerListChanges>(m->body) : zavo_bot::PlayerListChanges{};
  }
};

TEST_F(PlayerListChangesTest, ThreeJoinsAndADepartureMakeOneGroup) {
  qor::Player* ann = playertest::Join(1, "Ann");
  qor::Player* bo = playertest::Join(2, "Bo");
  qor::Player* nameless = playertest::Join(7, "");
  Sends();
  Joined(ann);
  Joined(bo);
  Joined(nameless);
  Left(9);
  qor::AsyncHandlers::SendPlayerListChanges(true);
  // Four entries, then the mask: bits 0 to 2 are set for the three joins and bit 3 is clear for
  // the departure, which makes 0x0007. A join carries id, name and a u16 of 0, a departure its id
  // alone. The empty name is still written.
  EXPECT_EQ(Sent().bytes, zavo_bot::Bytes(playertest::Message(qor::GameMessageId::PlayerListChanges)
                                              .Put<std::uint16_t>(4)
                                              .Put<std::uint16_t>(0x0007)
                                              .Put<std::uint16_t>(1).Text("Ann").Put<std::uint16_t>(0)
                                              .Put<std::uint16_t>(2).Text("Bo").Put<std::uint16_t>(0)
                                              .Put<std::uint16_t>(7).Text("").Put<std::uint16_t>(0)
                                              .Put<std::uint16_t>(9)));
  EXPECT_TRUE(playerListChanges.empty());
  qor::AsyncHandlers::SendPlayerListChanges(true);
  EXPECT_TRUE(Sends().empty()) << "an empty list sends nothing";
}

TEST_F(PlayerListChangesTest, SixteenEntriesMakeOneGroupSeventeenTwo) {
  std::vector<qor::Player*> players;
  for (std::uint16_t id = 0; id < 17; ++id) players.push_back(playertest::Join(id, "p" + std::to_string(id)));
  Sends();
  // The second pass relies on the first having emptied the list; leftovers would show up as extra
  // entries.
  for (const std::size_t n : {std::size_t{16}, std::size_t{17}}) {
    // Joins at the even positions, departures at the odd ones.
    std::vector<PlayerListChange> expected;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        Joined(players[i]);
        expected.push_back({true, static_cast<std::uint16_t>(i), "p" + std::to_string(i)});
      } else {
        // Departures use ids 101, 103 and so on, apart from the live players 0 to 16, so a
        // mixed-up entry is noticed.
        Left(static_cast<std::uint16_t>(100 + i));
        expected.push_back({false, static_cast<std::uint16_t>(100 + i), ""});
      }
    }
    qor::AsyncHandlers::SendPlayerListChanges(true);
    const zavo_bot::PlayerListChanges changes = Decoded(Sent());
    EXPECT_EQ(changes.entries, expected) << n;
    // Joins at positions 0, 2 to 14 set the even bits, 0x5555. The seventeenth entry, position 16,
    // is a join as well and becomes bit 0 of a second mask, 0x0001.
    const std::vector<std::uint16_t> masks =
        n == 16 ? std::vector<std::uint16_t>{0x5555} : std::vector<std::uint16_t>{0x5555, 0x0001};
    EXPECT_EQ(changes.masks, masks) << n;
  }
}

TEST_F(PlayerListChangesTest, AJoinerWhoIsGoneIsLeftOutBeforeTheCountAndMasks) {
  qor::Player* stays = playertest::Join(1, "Stays");
  qor::Player* goes = playertest::Join(2, "Goes");
  Joined(stays);
  Joined(goes);
  // He leaves while his join is still queued; the departure below is queued by hand and must be
  // sent although the join is dropped.
  playertest::Leave(goes);
  Left(2);
  qor::Player* again = playertest::Join(3, "Again");
  Joined(again);
  Sends();
  qor::AsyncHandlers::SendPlayerListChanges(true);
  const zavo_bot::PlayerListChanges changes = Decoded(Sent());
  EXPECT_EQ(changes.entries, (std::vector<PlayerListChange>{{true, 1, "Stays"}, {false, 2, ""}, {true, 3, "Again"}}));
  // With the gone joiner taken out first, the entries stand at 0 (join), 1 (departure) and 2
  // (join), hence 0b101. Had he kept his place, Again would be bit 3 and the mask 0b1001.
  EXPECT_EQ(changes.masks, std::vector<std::uint16_t>{0b101});
}

TEST_F(PlayerListChangesTest, WithTheSwitchOffTheListIsEmptiedAndNothingSent) {
  qor::Player* p = playertest::Join(1, "Ann");
  Sends();
  Joined(p);
  Left(4);
  // Emptying matters even when nothing is sent: the entries would otherwise pile up and keep
  // pointers to players who may leave.
  qor::AsyncHandlers::SendPlayerListChanges(false);
  EXPECT_TRUE(Sends().empty());
  EXPECT_TRUE(playerListChanges.empty());
}

}  // namespace
