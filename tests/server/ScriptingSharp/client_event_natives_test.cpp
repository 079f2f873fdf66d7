// The natives that consume the main list (client events, native
// invocations, procedures) and the batch, broadcast and rescan natives, read
// back as the bytes and recipients of what was sent: each consumer takes the
// cells pushed since the last one and empties the list on every path.

#include <functional>
#include <string>
#include <vector>

#include "NativeTestSupport.h"
#include "server/network/MessageBatch.h"
#include "server/world/Player.h"

namespace {

using namespace bridgetest;
using playertest::ByteBuilder;
using playertest::FakePlayerPeer;
using playertest::Message;
using qor::GameMessageId;

// Eight different bytes, so a swapped or cut hash would show in the compared message.
constexpr std::uint64_t kHash = 0x0102030405060708;
// All bits set: the pending-call natives take this value as a match for whatever procedure is
// waiting.
constexpr std::uint64_t kAnyProcedure = ~std::uint64_t{0};

// Holds one fixed set of arguments in two forms, as pushes and as wire bytes, so that each test
// can compare what went in with what was sent.
class ClientEventNativesTest : public NativeTest {
 protected:
  // Pushes (int32 5, "go", true): the arguments as they appear on the wire.
  static void PushThree() {
    n::PushEventInt32(5);
    n::PushEventString("go");
    n::PushEventBoolean(1);
  }
  // Appends the count 3 as 16 bits, then each value behind its kind byte: 15 and the int32 5,
  // lowest byte first; 19, the 16-bit length 2 and "go"; 17 and the boolean 1. The order is that
  // of the pushes.
  static ByteBuilder ThreeOnTheWire(ByteBuilder b) {
    return b.Put<std::uint16_t>(3).Raw({15, 5, 0, 0, 0, 19, 2, 0, 'g', 'o', 17, 1});
  }
  // The first Sends() discards what was recorded earlier, such as the traffic of a join, so the
  // result holds only what the call itself sent.
  static std::vector<nettest::Sent> SendsOf(const std::function<void()>& call) {
    Sends();
    call();
    return Sends();
  }
};

TEST_F(ClientEventNativesTest, TriggerClientEventSendsThePushedValuesOnce) {
  Join(1);
  PushThree();
  // The last argument picks the reliability: 1 sends RELIABLE, 0 further down UNRELIABLE.
  auto sends = SendsOf([] { n::TriggerClientEvent(1, kHash, 1); });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, ThreeOnTheWire(Message(GameMessageId::TriggerClientEvent).Put(kHash)).bytes());
  EXPECT_EQ(sends[0].reliability, RELIABLE);
  EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], FakePlayerPeer::AddressOf(1)));

  // Nothing is pushed before this second call. Its argument count of 0 shows that the first call
  // took the values out of the list.
  sends = SendsOf([] { n::TriggerClientEvent(1, kHash, 0); });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, Message(GameMessageId::TriggerClientEvent).Put(kHash).Put<std::uint16_t>(0).bytes());
  EXPECT_EQ(sends[0].reliability, UNRELIABLE);
}

// Runs every consumer twice with three values pushed, once with a recipient and once without. A
// value left behind by either run would slip into the arguments of the next event, so the list
// must be empty after both.
TEST_F(ClientEventNativesTest, EveryConsumerEmptiesTheListAlsoForAMissingTarget) {
  Join(1);
  const std::uint16_t ids[] = {1};
  const std::uint16_t missingIds[] = {99};
  // Three keys for the three pushed values, as the natives that set several entries at once take
  // one value for each key.
  const std::uint64_t keys[] = {7, 8, 9};
  struct Case {
    const char* name;
    std::function<void()> withTarget;
    std::function<void()> missingTarget;
    GameMessageId sent;
  };
  // A target is missing in several ways: the identifier 99 that never joined, dimension 5 where
  // nobody is, a range of 10 around x = 1000 while the player is near the origin, and, in the last
  // row, 11 instead of 0 as the second argument. TriggerClientProcedure also reports it by
  // returning 0 instead of a call number.
  const Case cases[] = {
      {"TriggerClientEvent", [] { n::TriggerClientEvent(1, kHash, 1); }, [] { n::TriggerClientEvent(99, kHash, 1); },
       GameMessageId::TriggerClientEvent},
      {"TriggerClientEventToStreamed", [] { n::TriggerClientEventToStreamed(1, 1, kHash, 1); },
       [] { n::TriggerClientEventToStreamed(99, 1, kHash, 1); }, GameMessageId::TriggerClientEvent},
      {"TriggerClientEventForPlayers", [&] { n::TriggerClientEventForPlayers(ids, 1, kHash, 1); },
       [&] { n::TriggerClientEventForPlayers(missingIds, 1, kHash, 1); }, GameMessageId::TriggerClientEvent},
      {"TriggerClientEventInDimension", [] { n::TriggerClientEventInDimension(0, kHash); },
       [] { n::TriggerClientEventInDimension(5, kHash); }, GameMessageId::TriggerClientEvent},
      {"TriggerClientEventInRange", [] { n::TriggerClientEventInRange(0, kHash, 0, 0, 0, 10); },
       [] { n::TriggerClientEventInRange(0, kHash, 1000, 0, 0, 10); }, GameMessageId::TriggerClientEvent},
      {"InvokeNativeForPlayer", [] { n::InvokeNativeForPlayer(1, kHash); }, [] { n::InvokeNativeForPlayer(99, kHash); },
       GameMessageId::InvokeNative},
      {"InvokeNativeForPlayers", [&] { n::InvokeNativeForPlayers(ids, 1, kHash); },
       [&] { n::InvokeNativeForPlayers(missingIds, 1, kHash); }, GameMessageId::InvokeNative},
      {"InvokeNativeToPlayersInDimension", [] { n::InvokeNativeToPlayersInDimension(0, kHash); },
       [] { n::InvokeNativeToPlayersInDimension(5, kHash); }, GameMessageId::InvokeNative},
      {"InvokeNativeToPlayersInRange", [] { n::InvokeNativeToPlayersInRange(0, kHash, 0, 0, 0, 10); },
       [] { n::InvokeNativeToPlayersInRange(0, kHash, 1000, 0, 0, 10); }, GameMessageId::InvokeNative},
      {"TriggerClientProcedure", [] { EXPECT_NE(n::TriggerClientProcedure(1, kHash), 0u); },
       [] { EXPECT_EQ(n::TriggerClientProcedure(99, kHash), 0u); }, GameMessageId::CallProcedure},
      {"ReplyRpc", [] { n::ReplyRpc(1, 3); }, [] { n::ReplyRpc(99, 3); }, GameMessageId::ProcedureResult},
      {"RejectRpc", [] { n::RejectRpc(1, 3); }, [] { n::RejectRpc(99, 3); }, GameMessageId::ProcedureResult},
      {"SetPlayerOwnSharedData", [] { n::SetPlayerOwnSharedData(1, 7); }, [] { n::SetPlayerOwnSharedData(99, 7); },
       GameMessageId::SetEntitySharedData},
      {"SetPlayerOwnMultipleSharedData", [&] { n::SetPlayerOwnMultipleSharedData(1, 3, keys); },
       [&] { n::SetPlayerOwnMultipleSharedData(99, 3, keys); }, GameMessageId::SetEntitySharedData},
      {"SetEntitySharedData", [] { n::SetEntitySharedData(1, 0, 7); }, [] { n::SetEntitySharedData(99, 0, 7); },
       GameMessageId::SetEntitySharedData},
      {"SetEntityMultipleSharedData", [&] { n::SetEntityMultipleSharedData(1, 0, 3, keys); },
       [&] { n::SetEntityMultipleSharedData(1, 11, 3, keys); }, GameMessageId::SetEntitySharedData},
  };
  // A message with nothing put into it is just its three leading bytes, which are enough to tell
  // the kinds of message apart.
  const auto id = [](GameMessageId m) { return Message(m).bytes(); };
  for (const Case& c : cases) {
    PushThree();
    auto sends = SendsOf(c.withTarget);
    // Stops the test here if nothing was sent, since the next line reads sends[0].
    ASSERT_EQ(sends.size(), 1u) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(sends[0].bytes.begin(), sends[0].bytes.begin() + 3), id(c.sent)) << c.name;
    EXPECT_EQ(bridge::MainList().Count(), 0) << c.name;

    PushThree();
    // Without a recipient no message may leave at all, not even one addressed to nobody.
    EXPECT_TRUE(SendsOf(c.missingTarget).empty()) << c.name;
    EXPECT_EQ(bridge::MainList().Count(), 0) << c.name;
  }
  // These two address everyone and have no target that could be missing, so they need only the one
  // run.
  for (const auto& all : std::vector<std::function<void()>>{[] { n::TriggerClientEventForAll(kHash); },
                                                            [] { n::InvokeNativeToAll(kHash); }}) {
    PushThree();
    EXPECT_EQ(SendsOf(all).size(), 1u);
    EXPECT_EQ(bridge::MainList().Count(), 0);
  }
}

TEST_F(ClientEventNativesTest, ThePlayerListKeepsRepeatsAndSkipsTheMissing) {
  Join(1);
  Join(2);
  // Player 1 twice with an unknown identifier in between, while player 2 has joined but is not
  // listed.
  const std::uint16_t ids[] = {1, 99, 1};
  PushThree();
  auto sends = SendsOf([&] { n::TriggerClientEventForPlayers(ids, 3, kHash, 0); });
  ASSERT_EQ(sends.size(), 1u);
  // One message carries all the recipients: 99 is dropped, the repeated 1 stays twice, and player
  // 2 does not appear.
  EXPECT_EQ(sends[0].targets, (std::vector<std::uint16_t>{1, 1}));
  EXPECT_EQ(sends[0].reliability, UNRELIABLE);
  EXPECT_EQ(sends[0].bytes, ThreeOnTheWire(Message(GameMessageId::TriggerClientEvent).Put(kHash)).bytes());

  // No identifiers, or none to read: nothing sent, the list emptied all the same.
  for (const auto& call : std::vector<std::function<void()>>{
           [] { n::TriggerClientEventForPlayers(nullptr, 3, kHash, 1); },
           [&] { n::TriggerClientEventForPlayers(ids, 0, kHash, 1); },
           [] { n::InvokeNativeForPlayers(nullptr, 2, kHash); }, [&] { n::InvokeNativeForPlayers(ids, -1, kHash); }}) {
    // Pushed anew for each call, because an already empty list would prove nothing about a call
    // that returns early on a null pointer or on a count of 0 or -1.
    PushThree();
    EXPECT_TRUE(SendsOf(call).empty());
    EXPECT_EQ(bridge::MainList().Count(), 0);
  }
}

TEST_F(ClientEventNativesTest, ProceduresAreCalledAnsweredAndCancelled) {
  Join(1);
  PushThree();
  // Filled through the lambda's reference, since SendsOf returns the messages and not the native's
  // own result.
  std::uint32_t callId = 0;
  auto sends = SendsOf([&] { callId = n::TriggerClientProcedure(1, kHash); });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_NE(callId, 0u);
  EXPECT_TRUE(n::HasPendingRpc(1, kHash));
  EXPECT_TRUE(n::HasPendingRpc(1, kAnyProcedure));
  // A pending call is found by its own hash or by the wildcard, not by another hash, and only for
  // the player it was sent to.
  EXPECT_FALSE(n::HasPendingRpc(1, kHash + 1));
  EXPECT_FALSE(n::HasPendingRpc(99, kAnyProcedure));
  // Cancelling another procedure must leave the waiting call alone; only the wildcard below
  // removes it.
  n::CancelPendingRpc(1, kHash + 1);
  EXPECT_TRUE(n::HasPendingRpc(1, kAnyProcedure));
  n::CancelPendingRpc(1, kAnyProcedure);
  EXPECT_FALSE(n::HasPendingRpc(1, kAnyProcedure));
  // An unknown player has nothing to cancel, and the call must simply return.
  n::CancelPendingRpc(99, kAnyProcedure);

  // The procedure call above used up the list, so this reply has no value and ends in the byte 1.
  // The number 70000 does not fit in 16 bits, where it would become 4464, so the full int32 is
  // needed on the wire.
  sends = SendsOf([] { n::ReplyRpc(1, 70000); });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, Message(GameMessageId::ProcedureResult).Put<std::int32_t>(70000).Put<std::uint8_t>(1).bytes());
  PushThree();
  // A reply carries a single value: of the three pushed only the first is sent, as the byte 2
  // followed by 15 and the int32 5. "go" and true are dropped.
  sends = SendsOf([] { n::ReplyRpc(1, 4); });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes,
            Message(GameMessageId::ProcedureResult).Put<std::int32_t>(4).Raw({2, 15, 5, 0, 0, 0}).bytes());
  PushThree();
  // A rejection ends in the byte 0 and carries none of the pushed values, yet it empties the list
  // like a reply.
  sends = SendsOf([] { n::RejectRpc(1, 6); });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, Message(GameMessageId::ProcedureResult).Put<std::int32_t>(6).Put<std::uint8_t>(0).bytes());
  EXPECT_EQ(bridge::MainList().Count(), 0);
}

TEST_F(ClientEventNativesTest, BatchesBroadcastAndRescan) {
  Join(1);
  // Two messages to everyone between start and end leave as one packet, recognised here by its
  // first byte.
  auto sends = SendsOf([] {
    n::StartBatch();
    n::TriggerClientEventForAll(kHash);
    n::BroadcastMessage("hi");
    n::EndBatch();
  });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes[0], server::ID_MULTI_PACKET);

  // A null text is still broadcast, as a string of length 0, instead of being skipped.
  sends = SendsOf([] { n::BroadcastMessage(nullptr); });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, Message(GameMessageId::OutputChatBox).Put<std::uint16_t>(0).bytes());
  EXPECT_TRUE(worldtest::IsToAll(sends[0]));

  // No message is compared here: the rescan only has to return when run from a scratch directory.
  InScratchDirectory([] { n::ReloadPlayerResources(1); });
}

}  // namespace
