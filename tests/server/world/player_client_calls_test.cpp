// One player's client calls: the bytes and delivery of chat, notifications,
// code, client events, natives and procedure answers; client events to the
// players he streams; procedure calls with their ids, deadlines,
// cancellation, expiry on an injected clock, and rejection when he leaves.

#include <functional>
#include <string>
#include <vector>

#include "ClientCallTestSupport.h"
#include "server/MainLoop.h"
#include "server/common/NameHash.h"
#include "server/world/ClientCalls.h"
#include "server/world/StreamTables.h"

namespace {

using playertest::Bytes;
using playertest::FakePlayerPeer;
using playertest::Join;
using playertest::Message;
using qor::GameMessageId;

// Holds one OnRejectRpc call as plain values. The player is kept by id, not by pointer, so an
// entry can still be compared after he has left. The member order matters, because entries are
// built by position: {6, 10, a, 2} is player 6, hash 10, call id a, reason 2.
struct Rejection {
  std::uint16_t player;
  std::uint64_t hash;
  std::int32_t callId;
  std::uint8_t reason;
  bool operator==(const Rejection&) const = default;
};

// GoogleTest prints entries through this when a comparison fails. The reason is widened to int
// because a std::uint8_t would be streamed as a character, and 0, 1 or 2 would be invisible.
std::ostream& operator<<(std::ostream& os, const Rejection& r) {
  return os << "{player " << r.player << ", hash " << r.hash << ", id " << r.callId << ", reason " << int(r.reason)
            << "}";
}

// Serves as both the event handler and the RPC handler it hands out, so registering the one object
// is enough to receive rejections.
class RejectionRecorder final : public zavo::IEventHandler, public zavo::IRpcHandler {
 public:
  // The initialiser of the static runs once, so the recorder is registered once however many tests
  // use it; a second registration would record each rejection twice. It is never deleted, which
  // keeps the registered pointer valid until the process ends.
  static RejectionRecorder& Get() {
    static RejectionRecorder* recorder = [] {
      auto* r = new RejectionRecorder();
      qor::PluginManager::GetInstance()->AddEventHandler(r);
      return r;
    }();
    return *recorder;
  }
  zavo::IRpcHandler* GetRpcHandler() override { return this; }
  void OnRejectRpc(zavo::IPlayer* player, std::uint64_t hash, std::int32_t callId, std::uint8_t reason) override {
    // Stored before the callback runs, so rejections that the callback itself causes come later in
    // the list.
    rejections.push_back({player->GetId(), hash, callId, reason});
    if (onReject) onReject(player);
  }

  std::vector<Rejection> rejections;
  // Optional reaction to a rejection, run inside the server's own loop over pending calls. Tests
  // use it to change that list, or the players, in the middle of the loop.
  std::function<void(zavo::IPlayer*)> onReject;
};

class PlayerClientCallsTest : public clientcalltest::ClientCallTest {
 protected:
  void SetUp() override {
    ClientCallTest::SetUp();
    // The recorder outlives each test, so what the last one left must go before this one counts
    // rejections.
    RejectionRecorder::Get().rejections.clear();
    RejectionRecorder::Get().onReject = nullptr;
    // A fixed clock makes deadlines exact: a call made now expires at 1,000,000 + 10,000 =
    // 1,010,000.
    qor::g_currentTime = 1'000'000;
  }
  void TearDown() override {
    // The callbacks capture locals of the test body by reference, and those are gone by now.
    // Dropping the callback before the base class tears down keeps a late rejection from touching
    // them.
    RejectionRecorder::Get().onReject = nullptr;
    ClientCallTest::TearDown();
  }

  // Joins a player and throws away what joining sent, so that a following OnlySend sees just the
  // call under test.
  static qor::Player* Joined(std::uint16_t id) {
    qor::Player* p = Join(id);
    Sends();
    return p;
  }
  // Gives the player's live list, not a copy: its size and positions change with each call,
  // cancellation or expiry.
  static std::vector<qor::PendingProcedure>& Pending(qor::Player& p) {
    return qor::PlayerTestAccess(p).PendingProcedures();
  }
  static std::vector<Rejection>& Rejections() { return RejectionRecorder::Get().rejections; }
};

// Each row makes one call and compares the whole message. The true argument appears as bytes 17
// and 1, the float as 18 and its four bytes. In a ProcedureResult the byte after the call id tells
// the outcome: 2 with a value, 1 without one, 0 for a rejection. The first argument of ReplyProc
// and RejectProc does not appear in the bytes.
TEST_F(PlayerClientCallsTest, MessagesToThePlayerAlone) {
  qor::Player* p = Joined(3);
  zavo::arg_t value;
  value.SetFloat(1.5f);
  std::vector<zavo::arg_t> args(1);
  args[0].SetBool(true);
  const std::uint64_t hash = 0xA1B2C3D4E5F60718ull;
  struct Case {
    const char* name;
    std::function<void()> send;
    Bytes bytes;
    int reliability;
  };
  // The lambdas capture by reference, so the player, hash, value and argument vector must stay
  // alive until the loop below has run them.
  const Case cases[] = {
      {"chat", [&] { p->OutputChatBox("hello"); }, Message(GameMessageId::OutputChatBox).Text("hello"), RELIABLE},
      {"notify", [&] { p->Notify("note"); }, Message(GameMessageId::Notify).Text("note"), RELIABLE},
      {"eval", [&] { p->Eval("mp.x()"); }, Message(GameMessageId::Eval).Text("mp.x()"), RELIABLE},
      {"event", [&] { p->CallHash(hash, args.data(), 1, true); },
       Message(GameMessageId::TriggerClientEvent).Put(hash).Put<std::uint16_t>(1).Raw({17, 1}), RELIABLE},
      {"unreliable event", [&] { p->CallHash(hash, nullptr, 0, false); },
       Message(GameMessageId::TriggerClientEvent).Put(hash).Put<std::uint16_t>(0), UNRELIABLE},
      {"named event", [&] { p->Call("ev", nullptr, 0, true); },
       Message(GameMessageId::TriggerClientEvent).Put(qor::NameHash("ev")).Put<std::uint16_t>(0), RELIABLE},
      {"native", [&] { p->Invoke(hash, args.data(), 1); },
       Message(GameMessageId::InvokeNative).Put(hash).Put<std::uint16_t>(1).Raw({17, 1}), RELIABLE},
      {"reply with value", [&] { p->ReplyProc(0, 77, &value); },
       Message(GameMessageId::ProcedureResult).Put<std::int32_t>(77).Put<std::uint8_t>(2).Put<std::uint8_t>(18).Put(
           1.5f),
       RELIABLE},
      {"reply without value", [&] { p->ReplyProc(0, 78, nullptr); },
       Message(GameMessageId::ProcedureResult).Put<std::int32_t>(78).Put<std::uint8_t>(1), RELIABLE},
      {"reject", [&] { p->RejectProc(0, -5); },
       Message(GameMessageId::ProcedureResult).Put<std::int32_t>(-5).Put<std::uint8_t>(0), RELIABLE},
  };
  for (const Case& c : cases) {
    c.send();
    // Taken inside the loop, so each call has to produce exactly one send of its own.
    const nettest::Sent s = OnlySend();
    EXPECT_EQ(s.bytes, c.bytes) << c.name;
    EXPECT_EQ(s.reliability, c.reliability) << c.name;
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY) << c.name;
    EXPECT_EQ(s.channel, 0) << c.name;
    EXPECT_TRUE(playertest::IsToAddressOnly(s, FakePlayerPeer::AddressOf(3))) << c.name;
  }
}

TEST_F(PlayerClientCallsTest, LongTextsKeepTheirLengthFieldTrue) {
  qor::Player* p = Joined(0);
  // The text has 65534 + 2 + 4 = 65540 bytes, more than a 16-bit length can state. A plain cut at
  // 65535 would split the two-byte character, so the text ends before it, at 65534.
  const std::string text = std::string(65534, 'n') + "\xC3\xA9" + "more";
  for (const auto& send : std::vector<std::function<void()>>{[&] { p->OutputChatBox(text); },
                                                             [&] { p->Notify(text); }, [&] { p->Eval(text); }}) {
    send();
    const nettest::Sent s = OnlySend();
    // Three bytes come before the length, two hold it, and the text follows.
    ASSERT_EQ(s.bytes.size(), 3u + 2u + 65534u);
    // The length is little-endian: 65534 is 0xFFFE, so byte 3 is 0xFE and byte 4 is 0xFF.
    EXPECT_EQ(s.bytes[3] | s.bytes[4] << 8, 65534);
  }
}

TEST_F(PlayerClientCallsTest, CallToStreamedReachesTheStreamedPlayersThenHimself) {
  qor::Player* p = Joined(4);
  Joined(1);
  Joined(7);
  Joined(2);
  const Bytes bytes = Message(GameMessageId::TriggerClientEvent).Put<std::uint64_t>(9).Put<std::uint16_t>(0);

  // Nobody streamed.
  p->CallToStreamedHash(false, 9, nullptr, 0, true);
  // With no receivers at all, nothing may be sent, not even a message with an empty target list.
  EXPECT_TRUE(Sends().empty());
  p->CallToStreamedHash(true, 9, nullptr, 0, false);
  nettest::Sent s = OnlySend();
  EXPECT_EQ(s.bytes, bytes);
  EXPECT_EQ(s.reliability, UNRELIABLE);
  EXPECT_TRUE(playertest::IsToAddressOnly(s, FakePlayerPeer::AddressOf(4)));

  ASSERT_NE(p->GetStreamRow(), nullptr);
  // Deliberately unsorted: the targets below must follow the order of the row, with the player
  // himself, 4, added last.
  p->GetStreamRow()->players = {7, 1, 2};
  p->CallToStreamedHash(true, 9, nullptr, 0, true);
  s = OnlySend();
  EXPECT_EQ(s.bytes, bytes);
  EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{7, 1, 2, 4}));
  EXPECT_EQ(s.reliability, RELIABLE);
  p->CallToStreamed(false, "x", nullptr, 0, true);
  s = OnlySend();
  EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{7, 1, 2}));
  EXPECT_EQ(s.bytes, Bytes(Message(GameMessageId::TriggerClientEvent).Put(qor::NameHash("x")).Put<std::uint16_t>(0)));
  p->GetStreamRow()->players.clear();
}

TEST_F(PlayerClientCallsTest, ProcedureCallsTakeConsecutiveIdsAndADeadline) {
  qor::Player* a = Joined(0);
  qor::Player* b = Joined(1);
  const std::int32_t first = a->CallProcHash(0x55, nullptr, 0);
  const nettest::Sent s = OnlySend();
  EXPECT_EQ(s.bytes,
            Bytes(Message(GameMessageId::CallProcedure).Put<std::uint64_t>(0x55).Put(first).Put<std::uint16_t>(0)));
  EXPECT_EQ(s.reliability, RELIABLE);
  const std::int32_t second = b->CallProc("getData", nullptr, 0);
  // The ids come from one counter shared by all players, so b's call follows a's. Only differences
  // are checked, since earlier calls in the process have already moved the counter.
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(qor::NextProcCallId(), second + 1);
  Sends();

  ASSERT_EQ(Pending(*a).size(), 1u);
  EXPECT_EQ(Pending(*a)[0].deadline, 1'010'000u);
  // A call by name is stored under the hash of that name, so it can be looked up or cancelled by
  // hash like the others.
  EXPECT_EQ(Pending(*b)[0].procedureHash, qor::NameHash("getData"));
  EXPECT_TRUE(b->HasPendingProc(qor::NameHash("getData")));
  EXPECT_FALSE(b->HasPendingProc(0x55));
  EXPECT_TRUE(b->HasAnyPendingProc());
  EXPECT_TRUE(b->RemovePendingProc(second));
  // Removing an id that is already gone returns false and changes nothing, so a second answer to
  // the same call can be told from the first.
  EXPECT_FALSE(b->RemovePendingProc(second));
  EXPECT_FALSE(b->HasAnyPendingProc());
}

TEST_F(PlayerClientCallsTest, CancellingRejectsWithReasonOneAndKeepsTheRestInOrder) {
  qor::Player* p = Joined(2);
  const std::int32_t x1 = p->CallProcHash(1, nullptr, 0);
  const std::int32_t y1 = p->CallProcHash(2, nullptr, 0);
  const std::int32_t x2 = p->CallProcHash(1, nullptr, 0);
  const std::int32_t z1 = p->CallProcHash(3, nullptr, 0);
  Sends();

  // The argument is a procedure hash, not a call id, so both calls with hash 1 go, in the order
  // they were made, while y1 and z1 close up to positions 0 and 1.
  p->CancelPendingProc(1);
  EXPECT_EQ(Rejections(), (std::vector<Rejection>{{2, 1, x1, 1}, {2, 1, x2, 1}}));
  ASSERT_EQ(Pending(*p).size(), 2u);
  EXPECT_EQ(Pending(*p)[0].callId, y1);
  EXPECT_EQ(Pending(*p)[1].callId, z1);

  // A handler may call again while the list is being cancelled: the new call
  // stays pending.
  Rejections().clear();
  std::int32_t during = 0;
  RejectionRecorder::Get().onReject = [&](zavo::IPlayer* player) {
    // The check for 0 limits this to one new call. Without it both rejections, y1 and z1, would
    // start one and two calls would remain.
    if (during == 0) during = player->CallProcHash(9, nullptr, 0);
  };
  p->CancelAllPendingProcs();
  EXPECT_EQ(Rejections(), (std::vector<Rejection>{{2, 2, y1, 1}, {2, 3, z1, 1}}));
  ASSERT_EQ(Pending(*p).size(), 1u);
  EXPECT_EQ(Pending(*p)[0].callId, during);
}

TEST_F(PlayerClientCallsTest, ExpiryTakesOddThenEvenListPositionsAndKeepsADeadlineEqualToTheTick) {
  // Slots 2 and 5 joined in that order: live-list positions 0 and 1.
  qor::Player* first = Join(2);
  qor::Player* second = Join(5);
  qor::g_currentTime = 100'000;
  const std::int32_t firstCall = first->CallProcHash(7, nullptr, 0);  // deadline 110000
  const std::int32_t secondCall = second->CallProcHash(8, nullptr, 0);
  qor::g_currentTime = 104'000;
  const std::int32_t laterCall = first->CallProcHash(9, nullptr, 0);  // deadline 114000
  Sends();

  // The object keeps the time and the parity of its last check. A new one runs at its first pulse
  // and begins with the odd positions.
  qor::ProcedureExpiry expiry;
  expiry.Pulse(110'000);  // odd positions, at the deadline: kept
  EXPECT_TRUE(Rejections().empty());
  expiry.Pulse(114'999);  // within the interval: nothing runs
  EXPECT_TRUE(Rejections().empty());
  expiry.Pulse(115'000);  // even positions
  // Both of the first player's deadlines, 110,000 and 114,000, lie before the tick of 115,000, so
  // one visit rejects both, with reason 0 for expiry.
  EXPECT_EQ(Rejections(), (std::vector<Rejection>{{2, 7, firstCall, 0}, {2, 9, laterCall, 0}}));
  expiry.Pulse(120'000);  // odd positions again
  EXPECT_EQ(Rejections(),
            (std::vector<Rejection>{{2, 7, firstCall, 0}, {2, 9, laterCall, 0}, {5, 8, secondCall, 0}}));
  EXPECT_FALSE(first->HasAnyPendingProc());
  EXPECT_FALSE(second->HasAnyPendingProc());
}

// A single player sits at position 0, which the first check skips, so a call long overdue at
// 20,000 is rejected only at 25,000.
TEST_F(PlayerClientCallsTest, ALonePlayerIsExaminedAtTheSecondCheck) {
  qor::Player* p = Join(4);
  qor::g_currentTime = 0;
  const std::int32_t call = p->CallProcHash(3, nullptr, 0);  // deadline 10000
  Sends();
  qor::ProcedureExpiry expiry;
  expiry.Pulse(20'000);  // odd positions: nobody
  EXPECT_TRUE(Rejections().empty());
  expiry.Pulse(25'000);
  EXPECT_EQ(Rejections(), (std::vector<Rejection>{{4, 3, call, 0}}));
}

TEST_F(PlayerClientCallsTest, ExpiryHandlersMayCallAgainOrDisconnectPlayers) {
  // Positions 0, 1, 2; the even check looks at 0 and 2.
  qor::Player* a = Join(1);
  Join(2);
  qor::Player* c = Join(3);
  qor::g_currentTime = 0;
  a->CallProcHash(1, nullptr, 0);
  c->CallProcHash(3, nullptr, 0);
  Sends();
  qor::ProcedureExpiry expiry;
  expiry.Pulse(20'000);  // odd: player 2 has nothing
  std::int32_t again = 0;
  RejectionRecorder::Get().onReject = [&](zavo::IPlayer* player) {
    if (player->GetId() != 1) return;
    // A new call on the same player survives the sweep; the player at
    // position 1 leaves, so player 3 moves to position 1.
    again = player->CallProcHash(11, nullptr, 0);
    // The live list shrinks from three to two, so the sweep must not go on to position 2 by a
    // count read at its start.
    playertest::Leave(qor::EntityRegistry<qor::Player>::Get().LiveAt(1));
  };
  expiry.Pulse(25'000);
  EXPECT_EQ(Rejections().size(), 1u);
  ASSERT_EQ(qor::PlayerTestAccess(*a).PendingProcedures().size(), 1u);
  EXPECT_EQ(qor::PlayerTestAccess(*a).PendingProcedures()[0].callId, again);
  // Player 3's call is just as overdue, but his turn now comes with the next odd check.
  EXPECT_TRUE(c->HasAnyPendingProc()) << "moved to an odd position during the sweep";
}

TEST_F(PlayerClientCallsTest, LeavingRejectsEveryPendingCallWithReasonTwo) {
  qor::Player* p = Joined(6);
  const std::int32_t a = p->CallProcHash(10, nullptr, 0);
  const std::int32_t b = p->CallProcHash(11, nullptr, 0);
  Sends();
  // The pointer must not be used after this; the expectation relies on the id stored by the
  // recorder.
  playertest::Leave(p);
  EXPECT_EQ(Rejections(), (std::vector<Rejection>{{6, 10, a, 2}, {6, 11, b, 2}}));
}

}  // namespace
