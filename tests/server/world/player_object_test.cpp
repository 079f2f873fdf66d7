// The player object as the network, plug-ins and scripts meet it: a new
// player's state, the action names, kicking and banning through the peer,
// the messages of its setters, the streaming queries, pair flags and what
// leaving does to the other players.

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "PlayerTestSupport.h"

namespace {

using playertest::FakePlayerPeer;
using playertest::Join;
using playertest::Leave;
using playertest::Message;
using qor::GameMessageId;
using qor::Player;
using qor::PlayerTestAccess;

using PlayerObjectTest = playertest::PlayerTest;

TEST_F(PlayerObjectTest, NewPlayerStartsWithTheDefaultsAndIsAnnounced) {
  Player* p = Join(4, "Alice", nullptr, 0, false, 1);

  // Compares the whole event list, so joining must raise this one event and no other.
  EXPECT_EQ(worldtest::RecordingHandler::Get().events, (std::vector<std::string>{"created player 4"}));
  EXPECT_EQ(qor::EntityRegistry<Player>::Get().At(4), p);
  EXPECT_EQ(p->GetType(), qor::entity_t::Player);
  EXPECT_EQ(p->GetName(), "Alice");
  EXPECT_EQ(p->GetSocialClubName(), "club4");
  EXPECT_EQ(p->GetSerial(), "serial4");
  EXPECT_EQ(p->GetSocialClubId(), 1004u);
  EXPECT_EQ(p->GetGameTypeName(), "steam");
  EXPECT_EQ(p->GetAddress(), FakePlayerPeer::AddressOf(4));
  EXPECT_EQ(p->GetIp(), "127.0.0.5");

  EXPECT_EQ(p->GetHealth(), 100.0f);
  EXPECT_EQ(p->GetArmour(), 0.0f);
  EXPECT_EQ(p->GetSeat(), 255);
  EXPECT_EQ(p->GetVehicle(), nullptr);
  EXPECT_EQ(p->GetCurrentWeapon(), 0xA2719263u);
  EXPECT_EQ(p->GetCurrentWeaponAmmo(), 0);
  // The current weapon is also an entry of the weapon list, with no ammunition, so the list of a
  // new player is not empty.
  EXPECT_EQ(p->GetWeapons(), (std::map<std::uint32_t, int>{{0xA2719263u, 0}}));
  EXPECT_EQ(p->GetModel(), 0x705E61F2u);
  EXPECT_EQ(p->GetAction(), "stopped");
  EXPECT_EQ(p->GetDimension(), 0u);
  EXPECT_EQ(p->GetAlpha(), 255);
  EXPECT_EQ(p->GetHeading(), 0.0f);
  EXPECT_STREQ(p->GetKickReason(), "");
  EXPECT_FALSE(p->IsKicked());
  EXPECT_FALSE(p->IsReady());
  EXPECT_TRUE(p->CanRequestEntityControl());
  // The limit for players comes from the configuration, unlike the fixed 128 for vehicles below.
  EXPECT_EQ(p->GetMaxStreamedPlayers(), static_cast<std::uint32_t>(playertest::kConfiguredMaxStreamedPlayers));
  EXPECT_EQ(p->GetMaxStreamedVehicles(), 128u);
  EXPECT_EQ(p->GetNextStreamingTime(), 0u);
  // Appearance slots that were never set do not read as zero: clothes give 0xFFFF, while props,
  // overlays and the head blend give 255. Code that asks whether a slot was set must compare with
  // these values.
  for (std::uint8_t c = 0; c < 12; ++c) EXPECT_EQ(p->GetClothes(c).drawable, 0xFFFF);
  for (std::uint8_t i = 0; i < 8; ++i) EXPECT_EQ(p->GetProp(i).drawable, 255);
  for (std::uint8_t o = 0; o < 13; ++o) EXPECT_EQ(p->GetHeadOverlay(o).value, 255);
  EXPECT_EQ(p->GetHeadBlend().shapeFirst, 255);
  EXPECT_TRUE(p->GetOwnVariable(1).IsNull());
  EXPECT_TRUE(p->GetVoiceListeners().empty());
  EXPECT_TRUE(Sends().empty());  // the network, not the player, tells the others
}

TEST_F(PlayerObjectTest, AddressTextIsReadAsFarAsItParses) {
  const struct {
    const char* text;
    const char* ip;
  } cases[] = {
      {"10.20.30.40", "10.20.30.40"},
      {"10.20", "10.20.0.0"},
      {"not an address", "0.0.0.0"},
      {"", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Player* p = Join(0, "x", c.text);
    EXPECT_EQ(p->GetIp(), c.ip);
    // Frees slot 0, which the next row joins again.
    Leave(p);
  }
}

// Runs through each code from 0 to 17 and the largest byte. Codes without a name of their own read
// "stopped", but two of them still answer a test: 15 for melee and 17 for the ladder. The name
// alone therefore does not tell all that the code says.
TEST_F(PlayerObjectTest, ActionNamesAndTestsForEveryCode) {
  const struct {
    std::uint8_t code;
    const char* name;
  } names[] = {
      {0, "stopped"},           {1, "aiming"},           {2, "reloading"},       {3, "moving"},
      {4, "moving_aiming"},     {5, "moving_reloaing"},  {6, "jumping"},         {7, "climbing"},
      {8, "parachuting"},       {9, "diving"},           {10, "ragdoll"},        {11, "entering_vehicle"},
      {12, "exiting_vehicle"},  {13, "in_cover"},        {14, "aiming_from_cover"}, {15, "stopped"},
      {16, "stopped"},          {17, "stopped"},         {255, "stopped"},
  };
  Player* p = Join(1);
  for (const auto& n : names) {
    SCOPED_TRACE(static_cast<int>(n.code));
    p->SetActionCode(n.code);
    EXPECT_EQ(p->GetAction(), n.name);
    EXPECT_EQ(p->IsJumping(), n.code == 6);
    EXPECT_EQ(p->IsClimbing(), n.code == 7);
    EXPECT_EQ(p->IsEnteringVehicle(), n.code == 11);
    EXPECT_EQ(p->IsLeavingVehicle(), n.code == 12);
    EXPECT_EQ(p->IsInCover(), n.code == 13 || n.code == 14);
    // Two codes count as reloading, 2 when standing and 5 when moving; cover likewise has 13 and
    // 14.
    EXPECT_EQ(p->IsReloading(), n.code == 2 || n.code == 5);
    EXPECT_EQ(p->IsInMelee(), n.code == 15);
    EXPECT_EQ(p->IsOnLadder(), n.code == 17);
    // Holds even for codes 1, 4 and 14, whose names speak of aiming, so IsAiming does not follow
    // from the action code.
    EXPECT_FALSE(p->IsAiming());
  }
  // Seated, whatever the code.
  PlayerTestAccess(*p).VehicleState() = Player::kSeated;
  // Code 1 alone reads "aiming", so the answer below can come only from the vehicle state, which
  // is looked at first.
  p->SetActionCode(1);
  EXPECT_EQ(p->GetAction(), "in_vehicle");
  // Only the seated state hides the code; a player who is getting out shows his action again.
  PlayerTestAccess(*p).VehicleState() = Player::kLeaving;
  EXPECT_EQ(p->GetAction(), "aiming");
}

// Each of the four calls closes the connection again, but only the first sends the notice, because
// by then the player counts as kicked. A null or empty reason leaves the stored one alone, while a
// new text replaces it even after the kick.
TEST_F(PlayerObjectTest, KickNotifiesOnlyOnceAndKeepsTheLastGivenReason) {
  Player* p = Join(2);
  const RakNet::SystemAddress address = FakePlayerPeer::AddressOf(2);

  p->Kick("first");
  p->Kick(nullptr);
  p->Kick("");
  EXPECT_STREQ(p->GetKickReason(), "first");
  p->KickSilent("second");
  EXPECT_STREQ(p->GetKickReason(), "second");
  EXPECT_TRUE(p->IsKicked());

  // An ASSERT rather than an EXPECT, since the loop below indexes four entries.
  ASSERT_EQ(Peer().closes.size(), 4u);
  const bool notified[] = {true, false, false, false};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Peer().closes[i].address, address);
    EXPECT_EQ(Peer().closes[i].notify, notified[i]);
    EXPECT_EQ(Peer().closes[i].channel, 0);
    EXPECT_EQ(Peer().closes[i].priority, LOW_PRIORITY);
  }
  EXPECT_TRUE(Peer().bans.empty());
  // The kicked player lives on until the network reports the closed connection.
  EXPECT_EQ(qor::EntityRegistry<Player>::Get().At(2), p);
}

TEST_F(PlayerObjectTest, KickSilentNeverNotifiesAndAnEmptyReasonKeepsTheStoredOne) {
  Player* p = Join(3);
  p->SetKickReason("set by a script");
  // Besides closing, this marks the player as kicked, which is why the louder Kick after it also
  // goes without a notice.
  p->KickSilent(nullptr);
  EXPECT_STREQ(p->GetKickReason(), "set by a script");
  p->Kick("later");  // already kicked: no notice
  ASSERT_EQ(Peer().closes.size(), 2u);
  EXPECT_FALSE(Peer().closes[0].notify);
  EXPECT_FALSE(Peer().closes[1].notify);
}

TEST_F(PlayerObjectTest, BanAddsTheAddressWithoutPortForGoodThenKicks) {
  Player* fresh = Join(5);
  fresh->Ban("cheating");
  // The ban has to be in place before the connection closes, or the client could connect again in
  // between.
  EXPECT_EQ(Peer().events, (std::vector<std::string>{"ban", "close"}));
  ASSERT_EQ(Peer().bans.size(), 1u);
  EXPECT_EQ(Peer().bans[0].ip, "127.0.0.6");
  // For RakNet a ban time of 0 milliseconds means that the ban does not run out.
  EXPECT_EQ(Peer().bans[0].milliseconds, 0u);
  EXPECT_TRUE(Peer().closes[0].notify);
  EXPECT_STREQ(fresh->GetKickReason(), "cheating");

  // Drops the first player's records, so that the counts and indices below belong to the second
  // one alone.
  Peer().Clear();
  Player* kicked = Join(6);
  kicked->KickSilent("gone");
  // The ban goes through the ordinary kick and keeps its rules: without a reason "gone" stays, and
  // a player already kicked gets no second notice. Entry 0 of the closes is the silent kick, entry
  // 1 the ban.
  kicked->Ban(nullptr);
  ASSERT_EQ(Peer().bans.size(), 1u);
  EXPECT_EQ(Peer().bans[0].ip, "127.0.0.7");
  ASSERT_EQ(Peer().closes.size(), 2u);
  EXPECT_FALSE(Peer().closes[1].notify);
  EXPECT_STREQ(kicked->GetKickReason(), "gone");
}

TEST_F(PlayerObjectTest, TransportStatisticsComeFromThePeerAndFallBackWithoutOne) {
  Player* p = Join(7);
  EXPECT_EQ(p->GetPing(), 75);
  EXPECT_EQ(p->GetPacketLoss(), 1.75f);

  qor::SetPlayerPeer(nullptr);
  // A ping of -1 cannot be mistaken for a measured one, whereas the packet loss falls back to a
  // plain 0.
  EXPECT_EQ(p->GetPing(), -1);
  EXPECT_EQ(p->GetPacketLoss(), 0.0f);
  p->Kick("nobody to tell");  // must not crash without a transport
  // The reason is stored although there is no connection to close.
  EXPECT_STREQ(p->GetKickReason(), "nobody to tell");
}

// Each row is one setter with its exact bytes, receivers and priority, and whether it makes the
// cached create record stale. The name goes to everybody and so carries the player's id, 8; the
// other messages go to his own address and carry no id.
TEST_F(PlayerObjectTest, SettersSendTheirMessages) {
  Player* p = Join(8, "Bob");
  // A second player, so that a message to all has somebody to reach besides the one being changed.
  Join(9);
  (void)playertest::SnapshotOf(*p);  // a valid cached record
  worldtest::SendPath::Get().Flush();

  const RakNet::SystemAddress self = FakePlayerPeer::AddressOf(8);
  const struct {
    const char* what;
    std::function<void()> call;
    worldtest::Bytes bytes;
    bool toAll;  // else to this player's address alone
    int priority;
    bool invalidatesRecord;
  } cases[] = {
      {"SetName", [&] { p->SetName("Carol"); },
       Message(GameMessageId::SetPlayerName).Put<std::uint16_t>(8).Text("Carol"), true, MEDIUM_PRIORITY, true},
      {"SetHeading", [&] { p->SetHeading(90.5f); },
       Message(GameMessageId::SetEntityRotation).Put<std::uint8_t>(0).Put(90.5f), false, MEDIUM_PRIORITY, false},
      {"SetHealth", [&] { p->SetHealth(50.0f); }, Message(GameMessageId::SetHealth).Put(50.0f), false, HIGH_PRIORITY,
       false},
      {"SetArmour", [&] { p->SetArmour(25.0f); }, Message(GameMessageId::SetArmour).Put(25.0f), false, HIGH_PRIORITY,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made valid again for each row, so that a stale record can only be the work of the setter
    // just called.
    p->MarkCreateRecordValid();
    c.call();
    const auto sends = Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].bytes, c.bytes);
    EXPECT_EQ(sends[0].priority, c.priority);
    EXPECT_EQ(sends[0].reliability, RELIABLE);
    EXPECT_EQ(sends[0].channel, 0);
    if (c.toAll) {
      EXPECT_TRUE(worldtest::IsToAll(sends[0]));
    } else {
      EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], self));
    }
    // Of these setters only SetName spoils the record: a record built earlier would show later
    // arrivals the old name.
    EXPECT_EQ(p->IsCreateRecordValid(), !c.invalidatesRecord);
  }
  EXPECT_EQ(p->GetName(), "Carol");
  EXPECT_EQ(p->GetHeading(), 90.5f);
  // The heading has no storage visible apart from the rotation: it is the z component, and it
  // changes at once without waiting for the client.
  EXPECT_EQ(p->GetRotation().z, 90.5f);
  // Health and armour follow the client's next report, not the setter.
  EXPECT_EQ(p->GetHealth(), 100.0f);
  EXPECT_EQ(p->GetArmour(), 0.0f);
}

TEST_F(PlayerObjectTest, HealthAndArmourReadTheClientsReport) {
  Player* p = Join(10);
  qor::PlayerSyncState& state = p->SyncState();
  // The set bits 0xE000 are the top three of sixteen. Masked with 0x1FFF the field gives 175, and
  // the health is that minus 100, so 75. A field of 0 therefore reads as -100, not as 0.
  state.health = 0xE000 | 175;  // bits above the 13 are not health
  state.armour = 40;
  EXPECT_EQ(p->GetHealth(), 100.0f);  // nothing reported yet
  // Until a flag is cleared, the getters answer with the starting values and ignore the fields
  // already filled in above.
  state.flags = 0;
  EXPECT_EQ(p->GetHealth(), 75.0f);
  EXPECT_EQ(p->GetArmour(), 40.0f);
  state.health = 0;
  EXPECT_EQ(p->GetHealth(), -100.0f);
  // The armour field still holds 40; the flag alone makes the getter answer 0.
  state.flags = qor::PlayerSyncState::kNoArmourYet;
  EXPECT_EQ(p->GetArmour(), 0.0f);
}

// The stream tables here have bytes for ids 0 to 19. Ids beyond that, such as 20, 150 or 0xFFFF,
// must be turned away before any byte is read, and they count as not streamed.
TEST_F(PlayerObjectTest, StreamingQueriesReadOnlyBytesThatExist) {
  Player* a = Join(0);
  Player* b = Join(3);
  Player* c = Join(1);
  // A player whose id has no byte in anybody's row and no row of its own.
  Player* outside = Join(150);
  auto* blip = worldtest::Create<worldtest::TestKind<qor::entity_t::Blip>>();

  qor::StreamRow* row = a->GetStreamRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(outside->GetStreamRow(), nullptr);
  // The byte per id and the list of ids are set apart on purpose. IsStreamed reads the bytes, so c
  // is not streamed although the list names him; GetStreamedPlayers reads the list, so it returns
  // c.
  row->streamed[3] = 1;
  row->players = {3, 1, 7};  // 7 has left meanwhile

  EXPECT_FALSE(a->IsStreamed(nullptr));
  EXPECT_TRUE(a->IsStreamed(b));
  EXPECT_FALSE(a->IsStreamed(c));
  EXPECT_FALSE(a->IsStreamed(outside));
  EXPECT_FALSE(outside->IsStreamed(a));
  // The lookup goes by id alone and does not look at the kind of entity, so a blip that happens to
  // have id 3 would read player 3's byte.
  EXPECT_EQ(a->IsStreamed(blip), blip->GetId() == 3);
  EXPECT_EQ(a->IsIdStreamed(3), 1);
  EXPECT_EQ(a->IsIdStreamed(19), 0);
  EXPECT_EQ(a->IsIdStreamed(20), 0);
  EXPECT_EQ(a->IsIdStreamed(0xFFFF), 0);
  // Follows the order of the list and leaves out 7, for which no player exists, so callers never
  // get a null entry.
  EXPECT_EQ(a->GetStreamedPlayers(), (std::vector<zavo::IPlayer*>{b, c}));
  EXPECT_TRUE(outside->GetStreamedPlayers().empty());

  a->SetNextStreamingTime(12345);
  a->ForceStreamingUpdate();
  // Forcing an update sets the next time to 0, the value a new player starts with.
  EXPECT_EQ(a->GetNextStreamingTime(), 0u);

  worldtest::DestroyAll(qor::entity_t::Blip);
}

// Each pairing is held twice, as a byte in the matrix and as an id in the list, and the two must
// agree. Setting a flag that is already set must not add the id again, or one removal would leave
// a copy behind.
TEST_F(PlayerObjectTest, PairFlagsKeepOneIdPerPairedPlayerAndIgnoreIdsWithoutAByte) {
  Player* a = Join(0);
  a->SetPairFlag(5, true);
  a->SetPairFlag(5, true);
  a->SetPairFlag(9, true);
  a->SetPairFlag(20, true);      // no such slot
  a->SetPairFlag(0xFFFF, true);  // a client may send anything
  EXPECT_EQ(a->GetPairedIds(), (std::vector<std::uint16_t>{5, 9}));
  a->SetPairFlag(5, false);
  // Clearing twice is harmless and leaves the other id, 9, in place.
  a->SetPairFlag(5, false);
  EXPECT_EQ(a->GetPairedIds(), (std::vector<std::uint16_t>{9}));
  EXPECT_EQ(qor::GetPairFlagMatrix()->Row(0)[9], 1);
  EXPECT_EQ(qor::GetPairFlagMatrix()->Row(0)[5], 0);
}

// Ids are used again, so everything the other players hold about a leaving player has to go: his
// matrix byte, his place in the list of pairs, and both his byte and his id in the stream rows.
// Otherwise the next player in the slot would inherit them.
TEST_F(PlayerObjectTest, LeavingClearsOthersPairFlagsAndStreamTablesButLeavesTheSlotClean) {
  Player* a = Join(0);
  Player* b = Join(1);
  a->SetPairFlag(1, true);
  b->SetPairFlag(0, true);
  a->GetStreamRow()->streamed[1] = 1;
  a->GetStreamRow()->players = {1};
  b->GetStreamRow()->streamed[0] = 1;
  b->GetStreamRow()->players = {0};

  Leave(b);
  EXPECT_TRUE(a->GetPairedIds().empty());
  EXPECT_EQ(qor::GetPairFlagMatrix()->Row(0)[1], 0);
  EXPECT_FALSE(a->IsIdStreamed(1));
  EXPECT_TRUE(a->GetStreamRow()->players.empty());
  EXPECT_EQ(worldtest::RecordingHandler::Get().events.back(), "destroyed player 1");

  // The next player of the slot starts without the old pairings and rows.
  Player* next = Join(1);
  EXPECT_TRUE(next->GetPairedIds().empty());
  EXPECT_EQ(qor::GetPairFlagMatrix()->Row(1)[0], 0);
  EXPECT_TRUE(next->GetStreamRow()->players.empty());
  EXPECT_EQ(next->IsIdStreamed(0), 0);
  // Slots repeat, so the id alone does not identify a player for good; the unique id must at least
  // be nonzero.
  EXPECT_NE(next->GetUniqueId(), 0u);
}

// Procedure calls still open when a player leaves are rejected as "the
// player left", in order; a handler that throws neither ends the process
// nor stops the others.
class RejectRecorder final : public zavo::IEventHandler, public zavo::IRpcHandler {
 public:
  zavo::IRpcHandler* GetRpcHandler() override { return this; }
  void OnRejectRpc(zavo::IPlayer* player, std::uint64_t hash, std::int32_t callId, std::uint8_t reason) override {
    // Recorded before the throw, so the call whose handler fails still shows up in the list.
    calls.push_back({player->GetId(), hash, callId, reason});
    if (throwOnce) {
      // Reset before throwing, as nothing after the throw would run. The next rejection then
      // returns normally and shows that the loop went on.
      throwOnce = false;
      throw std::runtime_error("handler failed");
    }
  }
  // Filled by position, like the expected values: player id, procedure hash, call id, reason.
  struct Call {
    std::uint16_t player;
    std::uint64_t hash;
    std::int32_t callId;
    std::uint8_t reason;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  bool throwOnce = false;
};

TEST_F(PlayerObjectTest, LeavingRejectsPendingProceduresAsThePlayerLeft) {
  // Registered at the first run and never deleted, so the plug-in manager's pointer stays good
  // after the test. Its state therefore has to be reset by hand below.
  static RejectRecorder* recorder = [] {
    auto* r = new RejectRecorder();
    qor::PluginManager::GetInstance()->AddEventHandler(r);
    return r;
  }();
  recorder->calls.clear();
  recorder->throwOnce = true;

  Player* p = Join(11);
  // Written straight into the list, so no message is sent and the ids are known. Each entry is the
  // procedure hash, the deadline and the call id: {0xAA, 100, 7} is call 7, due at 100.
  PlayerTestAccess(*p).PendingProcedures() = {{0xAA, 100, 7}, {0xBB, 200, 8}};
  EXPECT_TRUE(p->HasAnyPendingProc());
  EXPECT_TRUE(p->HasPendingProc(0xBB));
  {
    worldtest::CaptureStdout out;
    Leave(p);
    // The exception is caught on the server's side and its text printed, so a failing plug-in
    // leaves a trace.
    EXPECT_NE(out.Text().find("handler failed"), std::string::npos);
  }
  // Both calls arrive in list order with reason 2, although the handler threw on the first.
  EXPECT_EQ(recorder->calls, (std::vector<RejectRecorder::Call>{{11, 0xAA, 7, 2}, {11, 0xBB, 8, 2}}));
}

// The operations' slots are the plug-in ABI: a plug-in built against the
// interface calls them by position.
template <class F>
std::size_t SlotOf(F member) {
  // Assumes the Itanium C++ ABI, where a pointer to a member function is two words: the function
  // or table entry, then an adjustment of the object pointer. A compiler with another size stops
  // here instead of giving wrong slots.
  static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t raw[2];
  // Copied as bytes because C++ has no cast from a member pointer to an integer.
  std::memcpy(raw, &member, sizeof raw);
  // With 8-byte pointers, slot 21 has the offset 21 * 8 = 168 and is stored as 169, so (169 - 1) /
  // 8 gives 21. This works for virtual functions only; for others the word is a plain address. ARM
  // keeps the virtual mark in the second word, so the formula does not hold there.
  return (raw[0] - 1) / sizeof(void*);  // virtual: 1 + the byte offset in the table
}

// Pins slot 0 and then each slot from 20 to 125. A virtual function added, removed or moved in the
// interface or its base shifts those after it: one more before Kick would move Kick from 21 to 22,
// and existing plug-ins would call the wrong function. An operation added after the last slot
// leaves these numbers as they are.
TEST(PlayerInterface, OperationsSitInTheirSlots) {
  using I = zavo::IPlayer;
  // Taking the address this way needs a name with a single function behind it; an overload in the
  // interface would make the argument ambiguous and stop the build.
  const std::pair<std::size_t, std::size_t> slots[] = {
      {SlotOf(&I::GetId), 0},
      {SlotOf(&I::HasVariable), 20},
      {SlotOf(&I::Kick), 21},
      {SlotOf(&I::KickSilent), 22},
      {SlotOf(&I::Ban), 23},
      {SlotOf(&I::OutputChatBox), 24},
      {SlotOf(&I::Notify), 25},
      {SlotOf(&I::ForceStreamingUpdate), 26},
      {SlotOf(&I::Call), 27},
      {SlotOf(&I::CallHash), 28},
      {SlotOf(&I::CallToStreamed), 29},
      {SlotOf(&I::CallToStreamedHash), 30},
      {SlotOf(&I::Invoke), 31},
      {SlotOf(&I::CallProc), 32},
      {SlotOf(&I::CallProcHash), 33},
      {SlotOf(&I::ReplyProc), 34},
      {SlotOf(&I::RejectProc), 35},
      {SlotOf(&I::CancelAllPendingProcs), 36},
      {SlotOf(&I::CancelPendingProc), 37},
      {SlotOf(&I::HasAnyPendingProc), 38},
      {SlotOf(&I::HasPendingProc), 39},
      {SlotOf(&I::Spawn), 40},
      {SlotOf(&I::PlayAnimation), 41},
      {SlotOf(&I::PlayScenario), 42},
      {SlotOf(&I::StopAnimation), 43},
      {SlotOf(&I::GetClothes), 44},
      {SlotOf(&I::SetClothes), 45},
      {SlotOf(&I::SetMultipleClothes), 46},
      {SlotOf(&I::GetProp), 47},
      {SlotOf(&I::SetProp), 48},
      {SlotOf(&I::SetMultipleProps), 49},
      {SlotOf(&I::SetCustomization), 50},
      {SlotOf(&I::GetDecorations), 51},
      {SlotOf(&I::HasDecoration), 52},
      {SlotOf(&I::RemoveDecoration), 53},
      {SlotOf(&I::SetDecoration), 54},
      {SlotOf(&I::SetDecorations), 55},
      {SlotOf(&I::ClearDecorations), 56},
      {SlotOf(&I::EnableVoiceTo), 57},
      {SlotOf(&I::DisableVoiceTo), 58},
      {SlotOf(&I::GetVoiceListeners), 59},
      {SlotOf(&I::Eval), 60},
      {SlotOf(&I::GetName), 61},
      {SlotOf(&I::SetName), 62},
      {SlotOf(&I::IsAiming), 63},
      {SlotOf(&I::GetHeading), 64},
      {SlotOf(&I::SetHeading), 65},
      {SlotOf(&I::GetConstantFloat), 66},
      {SlotOf(&I::GetHealth), 67},
      {SlotOf(&I::SetHealth), 68},
      {SlotOf(&I::GetArmour), 69},
      {SlotOf(&I::SetArmour), 70},
      {SlotOf(&I::GetAimingAt), 71},
      {SlotOf(&I::GetPing), 72},
      {SlotOf(&I::GetPacketLoss), 73},
      {SlotOf(&I::GetKickReason), 74},
      {SlotOf(&I::GetIp), 75},
      {SlotOf(&I::IsJumping), 76},
      {SlotOf(&I::IsInCover), 77},
      {SlotOf(&I::IsEnteringVehicle), 78},
      {SlotOf(&I::IsLeavingVehicle), 79},
      {SlotOf(&I::IsClimbing), 80},
      {SlotOf(&I::IsOnLadder), 81},
      {SlotOf(&I::IsReloading), 82},
      {SlotOf(&I::IsInMelee), 83},
      {SlotOf(&I::GetAction), 84},
      {SlotOf(&I::GetVehicle), 85},
      {SlotOf(&I::PutIntoVehicle), 86},
      {SlotOf(&I::RemoveFromVehicle), 87},
      {SlotOf(&I::GetSeat), 88},
      {SlotOf(&I::GetEyeColor), 89},
      {SlotOf(&I::SetEyeColor), 90},
      {SlotOf(&I::GetHairColor), 91},
      {SlotOf(&I::GetHairHighlightColor), 92},
      {SlotOf(&I::SetHairColor), 93},
      {SlotOf(&I::GetFaceFeature), 94},
      {SlotOf(&I::SetFaceFeature), 95},
      {SlotOf(&I::GetHeadBlend), 96},
      {SlotOf(&I::SetHeadBlend), 97},
      {SlotOf(&I::UpdateHeadBlend), 98},
      {SlotOf(&I::GetHeadBlendPaletteColor), 99},
      {SlotOf(&I::SetHeadBlendPaletteColor), 100},
      {SlotOf(&I::RemoveHeadBlendPaletteColor), 101},
      {SlotOf(&I::GetHeadOverlay), 102},
      {SlotOf(&I::SetHeadOverlay), 103},
      {SlotOf(&I::GetCurrentWeapon), 104},
      {SlotOf(&I::SetCurrentWeapon), 105},
      {SlotOf(&I::GetCurrentWeaponAmmo), 106},
      {SlotOf(&I::SetCurrentWeaponAmmo), 107},
      {SlotOf(&I::GetWeaponAmmo), 108},
      {SlotOf(&I::SetWeaponAmmo), 109},
      {SlotOf(&I::GetWeapons), 110},
      {SlotOf(&I::GiveWeapon), 111},
      {SlotOf(&I::GiveWeapons), 112},
      {SlotOf(&I::RemoveWeapon), 113},
      {SlotOf(&I::RemoveWeapons), 114},
      {SlotOf(&I::RemoveAllWeapons), 115},
      {SlotOf(&I::IsStreamed), 116},
      {SlotOf(&I::GetStreamedPlayers), 117},
      {SlotOf(&I::GetSerial), 118},
      {SlotOf(&I::GetSocialClubName), 119},
      {SlotOf(&I::GetSocialClubId), 120},
      {SlotOf(&I::RemoveObject), 121},
      {SlotOf(&I::GetOwnVariable), 122},
      {SlotOf(&I::SetOwnVariable), 123},
      {SlotOf(&I::SetOwnVariables), 124},
      {SlotOf(&I::HasOwnVariable), 125},
  };
  // EXPECT lets the loop run on, so a shift shows as a run of failures, and the smallest expected
  // slot among them marks where it begins.
  for (const auto& [actual, expected] : slots) EXPECT_EQ(actual, expected);
}

}  // namespace
