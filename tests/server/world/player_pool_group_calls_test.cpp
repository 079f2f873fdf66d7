// The player pool's messages to groups of players, read back as the transport
// receives them: bytes, recipients and delivery.

#include <string>
#include <vector>

#include "ClientCallTestSupport.h"
#include "server/EntityPools.h"
#include "server/PlayerPool.h"
#include "server/world/Vehicle.h"
#include "server/common/NameHash.h"

namespace {

using playertest::Bytes;
using playertest::Join;
using playertest::Message;
using qor::GameMessageId;
using V = zavo::_vector3<float>;

// As a dimension filter this value matches every dimension in the range forms, but the dimension
// forms compare it like any other number. A player can also be placed in it, as the exact
// comparison test does.
constexpr std::uint32_t kAny = 0xFFFFFFFF;

class PlayerPoolGroupCallsTest : public clientcalltest::ClientCallTest {
 protected:
  static qor::PlayerPool& Pool() { return qor::GetPlayerPoolObject(); }

  // A player at a position in a dimension, with his join traffic flushed.
  static qor::Player* At(std::uint16_t id, const V& position, std::uint32_t dimension = 0) {
    // The sends are drained last, so that a later OnlySend() finds only the message under test.
    qor::Player* p = Join(id);
    p->SetPosition(position);
    p->SetDimension(dimension);
    Sends();
    return p;
  }

};

// Expected bytes of a call carrying the arguments of TwoArgs(): the 8-byte hash, a 16-bit argument
// count, then each argument as a type tag and its value. Tag 15 precedes the 32-bit integer, tag
// 19 the length-prefixed text. Events and natives share this layout and differ only in the message
// id, so one helper serves both.
Bytes CallBytes(GameMessageId id, std::uint64_t hash) {
  return Message(id).Put(hash).Put<std::uint16_t>(2).Put<std::uint8_t>(15).Put<std::int32_t>(-7).Put<std::uint8_t>(19)
      .Text("hi");
}

// The values and their order must match what CallBytes() spells out; change the two together.
std::vector<zavo::arg_t> TwoArgs() {
  std::vector<zavo::arg_t> args(2);
  args[0].SetInt32(-7);
  args[1].SetString("hi");
  return args;
}

TEST_F(PlayerPoolGroupCallsTest, BroadcastSendsTheFarewellToEveryPlayer) {
  // No player has been joined here: the pool still hands the transport one message to all and does
  // not look for recipients first.
  Pool().Broadcast("The server is being terminatetd.");
  const nettest::Sent s = OnlySend();
  EXPECT_EQ(s.bytes, Bytes(Message(GameMessageId::OutputChatBox).Text("The server is being terminatetd.")));
  // Three bytes of message header come first, so index 3 is the low byte of the text's length, 32
  // characters here.
  EXPECT_EQ(s.bytes[3], 32);
  EXPECT_TRUE(worldtest::IsToAll(s));
  EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE);
  EXPECT_EQ(s.channel, 0);
}

TEST_F(PlayerPoolGroupCallsTest, InRangeFormsSelectByEffectivePositionAndDimension) {
  // All distances are measured from the origin with range 10. Player 1 is near enough but in
  // dimension 3, so only a filter of 3 or kAny reaches him.
  At(0, V{0, 0, 0}, 0);
  At(1, V{5, 0, 0}, 3);
  At(2, V{10, 0, 0}, 0);  // exactly at the range: outside
  qor::Player* seated = At(3, V{500, 0, 0}, 0);
  // A seated player (his client reported the seat) is where his vehicle is.
  zavo::IVehicle* vehicle = qor::GetVehiclePool().New(1, V{0, 9, 0}, "", 255, 0, 0, 0, 0);
  // His own position stays 500 units away, while the vehicle is at distance 9. He is selected only
  // if the pool measures from the vehicle.
  seated->SetVehicleSeat(static_cast<qor::Vehicle*>(vehicle), 0, qor::Player::kSeated);
  Sends();

  struct Case {
    std::uint32_t dimension;
    std::vector<std::uint16_t> ids;
  };
  // One message carries the whole recipient list, in ascending id order. Player 2 is missing even
  // with kAny, because distance 10 is not less than range 10.
  for (const Case& c : {Case{kAny, {0, 1, 3}}, Case{0, {0, 3}}, Case{3, {1}}}) {
    Pool().BroadcastInRange("x", V{0, 0, 0}, 10, c.dimension);
    const nettest::Sent s = OnlySend();
    EXPECT_EQ(s.targets, c.ids) << "dimension " << c.dimension;
    EXPECT_EQ(s.bytes, Bytes(Message(GameMessageId::OutputChatBox).Text("x")));
    EXPECT_EQ(s.reliability, RELIABLE);
    EXPECT_FALSE(s.broadcast);
  }
  // Nobody in range: nothing at all.
  Pool().BroadcastInRange("x", V{0, 0, 1000}, 10, kAny);
  // An empty selection must not reach the transport at all, whichever kind of message was asked
  // for.
  Pool().CallHashInRange(V{0, 0, 1000}, 10, kAny, 1, nullptr, 0);
  Pool().InvokeInRange(V{0, 0, 1000}, 10, kAny, 1, nullptr, 0);
  EXPECT_TRUE(Sends().empty());
  vehicle->Destroy();
  Sends();
}

TEST_F(PlayerPoolGroupCallsTest, InDimensionFormsCompareExactly) {
  // The three players stand on the same spot, so only the dimension can tell them apart.
  At(0, V{}, 0);
  At(1, V{}, kAny);
  At(2, V{}, 4);
  Pool().BroadcastInDimension("d", 4);
  EXPECT_EQ(OnlySend().targets, (std::vector<std::uint16_t>{2}));
  // Here kAny is no wildcard: players 0 and 2 would be listed too if it were. Without arguments
  // the count is still written, as a 16-bit zero.
  Pool().InvokeInDimension(kAny, 0x99, nullptr, 0);
  const nettest::Sent s = OnlySend();
  EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(s.bytes, Bytes(Message(GameMessageId::InvokeNative).Put<std::uint64_t>(0x99).Put<std::uint16_t>(0)));
  Pool().CallHashInDimension(9, 1, nullptr, 0);
  EXPECT_TRUE(Sends().empty());
}

TEST_F(PlayerPoolGroupCallsTest, EveryFormWritesTheSameMessageBytes) {
  At(0, V{}, 0);
  const auto args = TwoArgs();
  const std::uint64_t hash = 0x1122334455667788ull;
  struct Case {
    const char* name;
    std::function<void()> send;
    GameMessageId id;
    int reliability;
    bool toAll;
  };
  // Filled after the join, so that the slot holds the player by the time the pool is asked for
  // him.
  const std::vector<zavo::IPlayer*> list{Pool().GetAt(0)};
  // Each form is aimed at player 0 alone: he stands at the origin in dimension 0, so distance 0 is
  // inside range 1. The lambdas capture by reference and run in the loop below, while the
  // arguments and the list are still alive. The flag of CallHashFor picks the reliability; the
  // other forms are expected to be reliable.
  const Case cases[] = {
      {"CallHash", [&] { Pool().CallHash(hash, args.data(), 2); }, GameMessageId::TriggerClientEvent, RELIABLE, true},
      {"CallHashInRange", [&] { Pool().CallHashInRange(V{}, 1, 0, hash, args.data(), 2); },
       GameMessageId::TriggerClientEvent, RELIABLE, false},
      {"CallHashInDimension", [&] { Pool().CallHashInDimension(0, hash, args.data(), 2); },
       GameMessageId::TriggerClientEvent, RELIABLE, false},
      {"CallHashFor reliable", [&] { Pool().CallHashFor(list, hash, true, args.data(), 2); },
       GameMessageId::TriggerClientEvent, RELIABLE, false},
      {"CallHashFor unreliable", [&] { Pool().CallHashFor(list, hash, false, args.data(), 2); },
       GameMessageId::TriggerClientEvent, UNRELIABLE, false},
      {"Invoke", [&] { Pool().Invoke(hash, args.data(), 2); }, GameMessageId::InvokeNative, RELIABLE, true},
      {"InvokeInRange", [&] { Pool().InvokeInRange(V{}, 1, 0, hash, args.data(), 2); }, GameMessageId::InvokeNative,
       RELIABLE, false},
      {"InvokeFor", [&] { Pool().InvokeFor(list, hash, args.data(), 2); }, GameMessageId::InvokeNative, RELIABLE,
       false},
  };
  for (const Case& c : cases) {
    c.send();
    const nettest::Sent s = OnlySend();
    EXPECT_EQ(s.bytes, CallBytes(c.id, hash)) << c.name;
    EXPECT_EQ(s.reliability, c.reliability) << c.name;
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY) << c.name;
    EXPECT_EQ(worldtest::IsToAll(s), c.toAll) << c.name;
    // Messages to all are recognised by IsToAll() instead, so the recipient list is compared only
    // for selected players.
    if (!c.toAll) {
      EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{0})) << c.name;
    }
  }
}

TEST_F(PlayerPoolGroupCallsTest, NamedFormsSendWhatTheHashFormsSend) {
  At(0, V{}, 0);
  const auto args = TwoArgs();
  const std::vector<zavo::IPlayer*> list{Pool().GetAt(0)};
  const std::uint64_t hash = qor::NameHash("playerReady");
  // Each pair holds a named call and its hashed twin with the same recipients. The CallFor pair is
  // unreliable, so a named form that dropped the flag would differ in reliability.
  const std::pair<std::function<void()>, std::function<void()>> pairs[] = {
      {[&] { Pool().Call("playerReady", args.data(), 2); }, [&] { Pool().CallHash(hash, args.data(), 2); }},
      {[&] { Pool().CallInRange(V{}, 1, 0, "playerReady", args.data(), 2); },
       [&] { Pool().CallHashInRange(V{}, 1, 0, hash, args.data(), 2); }},
      {[&] { Pool().CallInDimension(0, "playerReady", args.data(), 2); },
       [&] { Pool().CallHashInDimension(0, hash, args.data(), 2); }},
      {[&] { Pool().CallFor(list, "playerReady", false, args.data(), 2); },
       [&] { Pool().CallHashFor(list, hash, false, args.data(), 2); }},
  };
  for (const auto& [named, hashed] : pairs) {
    named();
    const nettest::Sent a = OnlySend();
    hashed();
    const nettest::Sent b = OnlySend();
    EXPECT_EQ(a.bytes, b.bytes);
    // Comparing the twins alone would miss an error that both share, so the bytes are also held
    // against the independently built message.
    EXPECT_EQ(a.bytes, CallBytes(GameMessageId::TriggerClientEvent, hash));
    EXPECT_EQ(a.targets, b.targets);
    EXPECT_EQ(a.reliability, b.reliability);
    EXPECT_EQ(a.broadcast, b.broadcast);
  }
}

TEST_F(PlayerPoolGroupCallsTest, ListsKeepRepeatsSkipNullsAndStopAtMaxPlayers) {
  qor::Player* a = At(0, V{});
  qor::Player* b = At(1, V{});
  // The null entry takes no place in the result and the second mention of player 0 is not merged
  // with the first, hence 0, 1, 0.
  Pool().InvokeFor({a, nullptr, b, a}, 5, nullptr, 0);
  EXPECT_EQ(OnlySend().targets, (std::vector<std::uint16_t>{0, 1, 0}));

  Pool().InvokeFor({}, 5, nullptr, 0);
  // A list with nothing but nulls counts as empty: no message goes out without recipients.
  Pool().CallHashFor({nullptr, nullptr}, 5, true, nullptr, 0);
  EXPECT_TRUE(Sends().empty());

  // 20 player slots: a list of 50 (repeats) reaches the first 20 entries.
  std::vector<zavo::IPlayer*> many;
  // Even entries are player 0 and odd ones player 1, so entry i must come out as id i % 2. This
  // shows that the front of the list was kept, in order.
  for (int i = 0; i < 50; ++i) many.push_back(i % 2 == 0 ? a : b);
  Pool().CallHashFor(many, 5, true, nullptr, 0);
  const nettest::Sent s = OnlySend();
  ASSERT_EQ(s.targets.size(), playertest::kSlots);
  for (std::size_t i = 0; i < s.targets.size(); ++i) EXPECT_EQ(s.targets[i], i % 2) << i;
}

TEST_F(PlayerPoolGroupCallsTest, ChatTextsLongerThanTheLengthFieldAreCutOnACharacterBoundary) {
  // The message needs a player in dimension 0 for the second pass of the loop; a broadcast would
  // go out without him.
  At(0, V{});
  // 65534 ASCII bytes, then a 3-byte character that would straddle the limit.
  const std::string text = std::string(65534, 'a') + "\xE2\x82\xAC" + "tail";
  // Both the path to all and the path to selected players must shorten the text in the same way.
  for (bool toAll : {true, false}) {
    if (toAll) {
      Pool().Broadcast(text);
    } else {
      Pool().BroadcastInDimension(text, 0);
    }
    const nettest::Sent s = OnlySend();
    // The full text has 65534 + 3 + 4 = 65541 bytes and the 16-bit length can hold 65535. Cutting
    // there would keep one byte of the 3-byte character, so the text ends at 65534. With the
    // header and the length field that makes 65539 bytes.
    ASSERT_EQ(s.bytes.size(), 3u + 2u + 65534u);
    // The length is stored low byte first: 0xFE | 0xFF << 8 is 65534.
    EXPECT_EQ(s.bytes[3] | s.bytes[4] << 8, 65534);
    EXPECT_EQ(s.bytes.back(), 'a');
  }
}

}  // namespace
