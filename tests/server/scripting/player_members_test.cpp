// The Player class's own members as scripts use them through the shipped
// bootstrap: kicks and bans on the fake peer, chat, identity, streaming
// limits, the reported state, voice targets, appearance, weapons, seats,
// natives, animations, client events and procedure calls. What reaches the
// clients is read back byte for byte from the recording send path.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "server/CaptureStdout.h"
#include "server/ScratchDir.h"
#include "server/common/NameHash.h"
#include "server/resources/TriggerDictionary.h"
#include "server/scripting/PlayerMembers.h"
#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/world/StreamTables.h"

namespace {

using classestest::ScriptClassesTest;
using classestest::kExpired;
using classestest::kCount;
using classestest::V;
using playertest::ByteBuilder;
using playertest::Bytes;
using playertest::Message;
using qor::GameMessageId;


// Every test starts with one joined player, id 3, visible to scripts as `p`. The 3 in expected
// messages and target lists is that id. Tests run a script and then take the resulting messages
// with Sends(), which hands over what has been sent since it was last called.
class PlayerMembers : public ScriptClassesTest {
 protected:
  PlayerMembers() {
    // The peer belongs to the one Server::Get() object, so closes and bans recorded earlier would
    // otherwise be counted in this test.
    Peer().Clear();
    player = playertest::Join(3, "Anna");
    Expose("p", player);
    // Joining and exposing come before this flush, and its result is dropped on purpose. The first
    // Sends() of a test then holds just what the test itself caused.
    Sends();
  }
  ~PlayerMembers() override { Peer().Clear(); }

  static playertest::FakePlayerPeer& Peer() { return playertest::Server::Get().Peer(); }
  // The one message of the flush; fails the test when there is not exactly one.
  static nettest::Sent Only(const std::vector<nettest::Sent>& sends) {
    // EXPECT is used because a GoogleTest ASSERT cannot return from a function with a result. An
    // empty flush therefore continues with a default Sent, which keeps sends[0] from being read
    // out of bounds and lets the caller's comparisons run.
    EXPECT_EQ(sends.size(), 1u);
    return sends.empty() ? nettest::Sent{} : sends[0];
  }
  bool ToPlayerAlone(const nettest::Sent& s) const { return playertest::IsToAddressOnly(s, player->GetAddress()); }
  // Makes `ids` the players streamed in for `p`, as the streaming pass does.
  static void StreamTo(qor::Player* p, const std::vector<std::uint16_t>& ids) {
    // The row holds the same fact twice, as an id list and as a flag per id, and both must agree.
    // The old flags are cleared while the old list is still there; replacing the list first would
    // leave those flags set for good. The ASSERT leaves this helper only, not the calling test.
    qor::StreamRow* row = p->GetStreamRow();
    ASSERT_NE(row, nullptr);
    for (std::uint16_t id : row->players) row->streamed[id] = 0;
    row->players = ids;
    for (std::uint16_t id : ids) row->streamed[id] = 1;
  }

  // A plain pointer that the destructor does not delete. Tests that make the player leave go on
  // through the script object `p`, not through this pointer.
  qor::Player* player;
};

TEST_F(PlayerMembers, MembersInTheirRegistrationOrder) {
  // The whole list is compared as one string, so adding, renaming or moving a registered member
  // means editing it here. Property names that are not array indexes are listed in creation order,
  // which is what makes registration order visible.
  const char* expected =
      "dist distSquared enableVoiceTo disableVoiceTo voiceListeners kick kickSilent ban outputChatBox notify "
      "disableOutgoingSync canRequestEntityControl _callProc cancelPendingProc hasPendingProc _replyProc _rejectProc "
      "_call _callUnreliable _callToStreamed _callToStreamedUnreliable spawn putIntoVehicle removeFromVehicle invoke "
      "eval removeObject playAnimation playScenario stopAnimation getClothes setClothes getProp setProp getHeadBlend "
      "setHeadBlend updateHeadBlend setFaceFeature getFaceFeature setHairColor getHeadOverlay setHeadOverlay "
      "getDecoration setDecoration removeDecoration clearDecorations setCustomization forceStreamingUpdate "
      "maxStreamedPlayers maxStreamedVehicles __id dimension __type __typeInt getPosition setPosition velocity "
      "getVariable _setVariable getOwnVariable _setOwnVariable isStreamed __getStreamedPlayers ping packetLoss serial "
      "socialClub rgscId ip name model isAiming isJumping isInCover isClimbing isEnteringVehicle isLeavingVehicle "
      "isReloading isInMelee isOnLadder action vehicle seat aimingAt health armour heading eyeColor hairColor "
      "hairHighlightColor alpha weapon weaponAmmo setWeaponAmmo allWeapons getWeaponAmmo giveWeapon removeWeapon "
      "removeAllWeapons";
  // The bootstrap's own additions follow the registered members.
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(Object.getPrototypeOf(p)).filter((n) => n !== 'constructor')"
                 ".join(' ')"),
            expected);
  // The bootstrap's own additions sit on the class function's prototype.
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(qor.Player.prototype).join(' ')"),
            "constructor position call callUnreliable callToStreamed callToStreamedUnreliable callProc id type "
            "destroyed toString setVariable setVariables setOwnVariable");
}

// --- kick, ban, chat ---

TEST_F(PlayerMembers, KicksKeepOrReplaceTheReasonAndNotifyOnlyOnce) {
  // Three kicks in a row on one player. A missing or non-string reason leaves the stored one as it
  // was, here empty. The third reason is cut at its NUL, so 'bye\0later' is kept as "bye", and the
  // extra argument 7 does no harm.
  const RakNet::SystemAddress address = playertest::FakePlayerPeer::AddressOf(3);
  EXPECT_EQ(Eval("p.kick()"), "undefined");
  EXPECT_EQ(Eval("p.kick(5)"), "undefined");
  EXPECT_STREQ(player->GetKickReason(), "");
  EXPECT_EQ(Eval("p.kick('bye\\0later', 7)"), "undefined");
  EXPECT_STREQ(player->GetKickReason(), "bye");
  ASSERT_EQ(Peer().closes.size(), 3u);
  // The first kick notifies the client, the later ones close silently.
  EXPECT_TRUE(Peer().closes[0].notify);
  // Each kick still asks the peer to close the connection, which is why three closes are recorded;
  // the notify flag alone is limited to the first.
  EXPECT_FALSE(Peer().closes[1].notify);
  EXPECT_FALSE(Peer().closes[2].notify);
  for (const auto& close : Peer().closes) {
    EXPECT_EQ(close.address, address);
    EXPECT_EQ(close.channel, 0);
    EXPECT_EQ(close.priority, LOW_PRIORITY);
  }
  EXPECT_TRUE(player->IsKicked());

  // A second player is needed because `p` is already kicked: a silent close on him would look the
  // same as the rule that later kicks do not notify.
  qor::Player* quiet = playertest::Join(4);
  Expose("q", quiet);
  Peer().Clear();
  EXPECT_EQ(Eval("q.kickSilent('shh')"), "undefined");
  ASSERT_EQ(Peer().closes.size(), 1u);
  EXPECT_FALSE(Peer().closes[0].notify);
  EXPECT_STREQ(quiet->GetKickReason(), "shh");
}

TEST_F(PlayerMembers, BanAddsTheAddressWithoutPortThenKicks) {
  EXPECT_EQ(Eval("p.ban('x')"), "undefined");
  // The order counts: the address is banned before the connection is closed. A duration of 0
  // milliseconds is RakNet's way of asking for a ban that does not expire.
  EXPECT_EQ(Peer().events, (std::vector<std::string>{"ban", "close"}));
  ASSERT_EQ(Peer().bans.size(), 1u);
  EXPECT_EQ(Peer().bans[0].ip, "127.0.0.4");
  EXPECT_EQ(Peer().bans[0].milliseconds, 0u);
  EXPECT_TRUE(Peer().closes[0].notify);
  EXPECT_STREQ(player->GetKickReason(), "x");
}

TEST_F(PlayerMembers, ChatAndNotificationsGoToThePlayerAlone) {
  EXPECT_EQ(Eval("p.outputChatBox('hi \\u00e9')"), "undefined");
  EXPECT_EQ(Eval("p.notify('n')"), "undefined");
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::OutputChatBox).Text("hi \xc3\xa9")));
  EXPECT_EQ(sends[1].bytes, Bytes(Message(GameMessageId::Notify).Text("n")));
  for (const auto& s : sends) EXPECT_TRUE(ToPlayerAlone(s));

  // A wrong argument type is reported twice, as a script error and as a line on standard output.
  // The capture must exist before the call to catch that line. Neither failing call may send
  // anything.
  zavo_test::CaptureStdout out;
  EXPECT_EQ(Eval("p.outputChatBox(5)"), "threw Error: expected String");
  EXPECT_EQ(out.Text(), "Invalid argument: expected String");
  EXPECT_EQ(Eval("p.outputChatBox('a', 'b')"), kCount);
  EXPECT_TRUE(Sends().empty());
}

// --- identity, connection, streaming ---

TEST_F(PlayerMembers, IdentityAndConnectionReadings) {
  EXPECT_EQ(Eval("[p.name, p.serial, p.socialClub, p.rgscId, p.ip, p.ping, p.packetLoss].join()"),
            "Anna,serial3,club3,1003,127.0.0.4,35,0.75");
  // Join gave id 3 the rgscId 1003, so the two ends of the 64-bit range are built with
  // CreateEntity directly. The largest value would print as 18446744073709552000 if it passed
  // through a double; the exact digits show that it does not.
  qor::Player* zero = qor::CreateEntity<qor::Player>(std::uint16_t{5}, std::string("Zed"), std::string("club"),
                                                     std::string("s"), std::uint64_t{0}, std::string("1.2.3.4"),
                                                     std::uint16_t{0}, false, std::uint8_t{0});
  Expose("z", zero);
  EXPECT_EQ(Eval("z.rgscId"), "0");
  qor::Player* big = qor::CreateEntity<qor::Player>(std::uint16_t{6}, std::string("Big"), std::string("club"),
                                                    std::string("s"), std::uint64_t{18446744073709551615ull},
                                                    std::string("1.2.3.4"), std::uint16_t{0}, false, std::uint8_t{0});
  Expose("b", big);
  EXPECT_EQ(Eval("b.rgscId"), "18446744073709551615");
  // The `in` operator also searches the prototype chain, so this shows that the name is not
  // reachable anywhere on the player object.
  EXPECT_EQ(Eval("'authData' in p"), "false");

  // The new name can be read back at once, without waiting for the client, and the change goes out
  // as one message carrying the player's id.
  EXPECT_EQ(Eval("p.name = 'Bo'; p.name"), "Bo");
  EXPECT_EQ(Only(Sends()).bytes, Bytes(Message(GameMessageId::SetPlayerName).Put<std::uint16_t>(3).Text("Bo")));
}

TEST_F(PlayerMembers, StreamingLimitsAndFlags) {
  // The rows run in order on the same player and build on each other. The limit set to -5 must
  // still be -5 after the row whose assignment throws, which shows that a rejected value changes
  // nothing. Fractions are cut, so 2.9 becomes 2.
  const struct {
    const char* script;
    const char* result;
  } cases[] = {
      {"p.maxStreamedPlayers", "77"},
      {"p.maxStreamedVehicles", "128"},
      {"p.maxStreamedPlayers = -5; p.maxStreamedPlayers", "-5"},
      {"p.maxStreamedVehicles = 2.9; p.maxStreamedVehicles", "2"},
      {"p.maxStreamedPlayers = '5'", "threw Error: expected Number"},
      {"p.maxStreamedPlayers", "-5"},
      {"p.disableOutgoingSync", "false"},
      {"p.disableOutgoingSync = true; p.disableOutgoingSync", "true"},
      {"p.disableOutgoingSync = 1", "threw Error: expected Boolean"},
      {"p.canRequestEntityControl", "true"},
      {"p.canRequestEntityControl = false; p.canRequestEntityControl", "false"},
      {"p.isStreamed(null)", "false"},
      {"p.isStreamed(undefined)", "false"},
      {"p.isStreamed(other)", "true"},
      {"p.isStreamed(p)", "false"},
      {"p.isStreamed({})", kExpired},
      {"p.forceStreamingUpdate()", "undefined"},
  };
  Expose("other", playertest::Join(7));
  StreamTo(player, {7});
  // Any value but 0 would do. forceStreamingUpdate works by setting this time to 0, and a non-zero
  // start makes that visible at the end of the test.
  player->SetNextStreamingTime(5000);
  for (const auto& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  // The limit is stored unsigned and read back signed: -5 is held as 4294967291, yet the script
  // sees -5 again.
  EXPECT_EQ(player->GetMaxStreamedPlayers(), static_cast<std::uint32_t>(-5));
  EXPECT_TRUE(player->IsOutgoingSyncDisabled());
  EXPECT_FALSE(player->CanRequestEntityControl());
  EXPECT_EQ(player->GetNextStreamingTime(), 0u);
  EXPECT_TRUE(Sends().empty());
}

// --- reported state ---

TEST_F(PlayerMembers, ActionAndStateFlagsByCode) {
  // The action name and the flags are separate readings of the same code. Code 15 reads 'stopped'
  // but sets isInMelee, and code 1 reads 'aiming' without setting a flag. Vehicle state 1
  // overrides the name alone: code 5 then reads 'in_vehicle' while isReloading stays true. State 4
  // has no such effect.
  const struct {
    std::uint8_t code;
    std::uint8_t vehicleState;
    const char* action;
    const char* flagsTrue;  // the state flags that read true
  } cases[] = {
      {0, 0, "stopped", ""},
      {1, 1, "in_vehicle", ""},
      {1, 0, "aiming", ""},
      {2, 0, "reloading", "isReloading"},
      {5, 0, "moving_reloaing", "isReloading"},
      {5, 1, "in_vehicle", "isReloading"},
      {6, 0, "jumping", "isJumping"},
      {7, 0, "climbing", "isClimbing"},
      {8, 0, "parachuting", ""},
      {10, 0, "ragdoll", ""},
      {11, 0, "entering_vehicle", "isEnteringVehicle"},
      {12, 0, "exiting_vehicle", "isLeavingVehicle"},
      {13, 0, "in_cover", "isInCover"},
      {14, 0, "aiming_from_cover", "isInCover"},
      {15, 0, "stopped", "isInMelee"},
      {16, 0, "stopped", ""},
      {17, 0, "stopped", "isOnLadder"},
      {255, 4, "stopped", ""},
  };
  // Filters the nine flag names by their current value and joins those that read true, so one
  // comparison per row also catches a flag that is on when it should be off.
  Run("globalThis.flags = () => ['isAiming', 'isJumping', 'isInCover', 'isClimbing', 'isEnteringVehicle',"
      " 'isLeavingVehicle', 'isReloading', 'isInMelee', 'isOnLadder'].filter((f) => p[f]).join();");
  for (const auto& c : cases) {
    player->SetActionCode(c.code);
    qor::PlayerTestAccess(*player).VehicleState() = c.vehicleState;
    EXPECT_EQ(Eval("p.action"), c.action) << int(c.code);
    EXPECT_EQ(Eval("flags()"), c.flagsTrue) << int(c.code);
  }
}

TEST_F(PlayerMembers, HealthArmourAndHeadingAreAskedOfTheClient) {
  // join() writes null and undefined as nothing, so the gap between the two commas is p.vehicle
  // without a vehicle. Seat 255 stands for no seat.
  EXPECT_EQ(Eval("[p.health, p.armour, p.heading, p.seat, p.vehicle, JSON.stringify(p.aimingAt)].join()"),
            "100,0,0,255,,{\"x\":0,\"y\":0,\"z\":0}");
  // These setters are lenient: health = 'x' does not throw but sends 0. The heading goes out with
  // medium priority, health and armour with high.
  const struct {
    const char* script;
    Bytes message;
    int priority;
  } cases[] = {
      {"p.health = 55.5", Message(GameMessageId::SetHealth).Put(55.5f), HIGH_PRIORITY},
      {"p.health = 'x'", Message(GameMessageId::SetHealth).Put(0.0f), HIGH_PRIORITY},
      {"p.armour = 20", Message(GameMessageId::SetArmour).Put(20.0f), HIGH_PRIORITY},
      {"p.heading = 90", Message(GameMessageId::SetEntityRotation).Put<std::uint8_t>(0).Put(90.0f), MEDIUM_PRIORITY},
  };
  for (const auto& c : cases) {
    Run(c.script);
    const nettest::Sent s = Only(Sends());
    EXPECT_EQ(s.bytes, c.message) << c.script;
    EXPECT_EQ(s.priority, c.priority) << c.script;
    EXPECT_EQ(s.reliability, RELIABLE) << c.script;
    EXPECT_TRUE(ToPlayerAlone(s)) << c.script;
  }
  // Health and armour follow the client's next report; the heading is stored.
  EXPECT_EQ(Eval("[p.health, p.armour, p.heading].join()"), "100,0,90");

  qor::Vehicle* vehicle = NewVehicle();
  // Vehicle, seat and aim target are set on the player object directly, as there is no client here
  // to report them.
  player->SetVehicleSeat(vehicle, 2, qor::Player::kSeated);
  player->SetAimTarget(V{1, 2, 3});
  Expose("v", vehicle);
  EXPECT_EQ(Eval("[p.vehicle === v, p.seat, JSON.stringify(p.aimingAt)].join()"), "true,2,{\"x\":1,\"y\":2,\"z\":3}");
}

TEST_F(PlayerMembers, VoiceTargetsByUniqueId) {
  // Adding the same listener twice keeps one entry, and null or undefined is ignored, while an
  // object that is no player throws. The list has to follow the player and not his id: after b
  // leaves, the newcomer with id 6 must not inherit b's place, so the length drops to 0 until he
  // is added himself.
  qor::Player* a = playertest::Join(5);
  qor::Player* b = playertest::Join(6);
  Expose("a", a);
  Expose("b", b);
  EXPECT_EQ(Eval("Array.isArray(p.voiceListeners) && p.voiceListeners.length"), "0");
  EXPECT_EQ(Eval("p.enableVoiceTo(a); p.enableVoiceTo(a); p.enableVoiceTo(undefined); p.enableVoiceTo(b);"
                 "p.voiceListeners.map((l) => l.__id).join()"),
            "5,6");
  EXPECT_EQ(Eval("p.disableVoiceTo(null); p.disableVoiceTo(a); p.voiceListeners.map((l) => l.__id).join()"), "6");
  EXPECT_EQ(Eval("p.enableVoiceTo({})"), kExpired);
  // b leaves and a newcomer takes his slot: the newcomer never was a listener.
  playertest::Leave(b);
  Expose("n", playertest::Join(6));
  EXPECT_EQ(Eval("p.voiceListeners.length"), "0");
  EXPECT_EQ(Eval("p.enableVoiceTo(n); p.voiceListeners.map((l) => l.__id).join()"), "6");
}

// --- appearance ---

TEST_F(PlayerMembers, FaceOverlaysAndDecorations) {
  // Face features are clamped to the range up to 1 and stored as 16-bit integers: -0.5 * 32767 =
  // -16383.5 is cut to -16383, hence the odd expected fraction. Index 20 and overlay 13 are out of
  // range and read as zeros instead of throwing. Decorations are kept with duplicates, so a pair
  // set twice needs two removals before getDecoration turns false.
  const struct {
    const char* script;
    const char* result;
  } cases[] = {
      {"p.setFaceFeature(0, 2); p.getFaceFeature(0)", "1"},
      {"p.setFaceFeature(1, -0.5); p.getFaceFeature(1) === Math.fround(-16383 / 32767)", "true"},
      {"p.setFaceFeature(20, 1); p.getFaceFeature(20)", "0"},
      {"p.setHeadOverlay(1, [3, 1.5, 2, 4]); p.getHeadOverlay(1).join()", "3,1,2,4"},
      {"p.getHeadOverlay(13).join()", "0,0,0,0"},
      {"p.setHeadOverlay(2, 5)", "threw Error: expected HeadOverlay"},
      {"p.eyeColor = 7; [p.eyeColor, p.hairColor, p.hairHighlightColor].join()", "7,255,255"},
      {"p.setHairColor(1, 2); [p.hairColor, p.hairHighlightColor].join()", "1,2"},
      {"p.setDecoration(1, 2); p.setDecoration(1, 2); p.getDecoration(1, 2)", "true"},
      {"p.removeDecoration(1, 2); p.getDecoration(1, 2)", "true"},
      {"p.removeDecoration(1, 2); p.getDecoration(1, 2)", "false"},
      {"p.getDecoration(1)", kCount},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  // The overlay was set with opacity 1.5. It is clamped to 1 and stored scaled to 16 bits, which
  // gives 65535.
  const std::uint16_t opacity = qor::PlayerTestAccess(*player).Overlays()[1].opacity;  // a packed field: copied, not bound
  EXPECT_EQ(opacity, 65535);
  Sends();
  // Removing a pair that is not there still tells the clients.
  Run("p.removeDecoration(8, 9); p.clearDecorations(); p.setHeadBlend(1, 2, 3, 260, -1, 6, 0.5, 0.25, 0.125);"
      "p.updateHeadBlend(1, 2, 3);");
  // One message per call, in call order: 77 and 76 for the decorations, 73 for the full head blend
  // and 79 for the update of its mixes.
  EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{77, 76, 73, 79}));
  // Shape and skin ids keep their low 8 bits: 260 becomes 4 and -1 becomes 255. The mixes 0.5,
  // 0.25 and 0.125 are gone because updateHeadBlend replaced them with 1, 2 and 3, leaving the six
  // ids alone.
  const zavo::headBlend_t& blend = player->GetHeadBlend();
  EXPECT_EQ((std::vector<int>{blend.shapeFirst, blend.shapeSecond, blend.shapeThird, blend.skinFirst,
                              blend.skinSecond, blend.skinThird}),
            (std::vector<int>{1, 2, 3, 4, 255, 6}));
  EXPECT_EQ((std::vector<float>{blend.shapeMix, blend.skinMix, blend.thirdMix}), (std::vector<float>{1, 2, 3}));
}

// --- weapons and the rest of the thin members ---

TEST_F(PlayerMembers, WeaponReadingsKeepTheLow16BitsExceptAllWeapons) {
  // The two gifts add up to 65535 + 4465 = 70000, more than 16 bits can hold. weaponAmmo and
  // getWeaponAmmo show 70000 - 65536 = 4464, while allWeapons shows the full amount. A weapon the
  // player does not own reads as 0.
  constexpr std::uint32_t kPistol = 0x1B06D571;
  player->SyncCurrentWeapon(kPistol, 0);  // in hand, with no ammunition yet
  player->GiveWeapon(kPistol, 0xFFFF);
  player->GiveWeapon(kPistol, 4465);  // 70000 stored
  Expose("h", v8::Integer::NewFromUnsigned(isolate, kPistol));
  EXPECT_EQ(Eval("[p.weapon === h, p.weaponAmmo, p.getWeaponAmmo(h), p.getWeaponAmmo(1)].join()"),
            "true,4464,4464,0");
  EXPECT_EQ(Eval("JSON.stringify(p.allWeapons)"),
            "{\"" + std::to_string(kPistol) + "\":70000,\"" + std::to_string(qor::Player::kUnarmed) + "\":0}");
  Sends();
  // The setter narrows as well, and the clients are told the narrowed amount: 70000 is sent as
  // 4464.
  EXPECT_EQ(Eval("p.setWeaponAmmo(h, 70000); p.getWeaponAmmo(h)"), "4464");
  const nettest::Sent s = Only(Sends());
  EXPECT_EQ(s.bytes, Bytes(Message(GameMessageId::SetWeaponAmmo).Put(kPistol).Put<std::uint16_t>(4464)));
  EXPECT_TRUE(ToPlayerAlone(s));
  // 2725352035 is kUnarmed in decimal. It stays after everything else is removed, so allWeapons
  // does not become empty. A RemoveWeapon message without any weapon in it stands for all of them.
  EXPECT_EQ(Eval("p.removeAllWeapons(); JSON.stringify(p.allWeapons)"), "{\"2725352035\":0}");
  EXPECT_EQ(Only(Sends()).bytes, Bytes(Message(GameMessageId::RemoveWeapon)));
}

TEST_F(PlayerMembers, ThinMembersSendTheirMessages) {
  playertest::Join(8);
  // With player 8 streamed in for `p`, the table separates two kinds of message: those for the
  // player himself, and animation changes, which go to him and to the players in his streaming
  // list.
  StreamTo(player, {8});
  const struct {
    const char* script;
    Bytes message;
    std::vector<std::uint16_t> viewers;  // empty: to the player alone
  } cases[] = {
      {"p.eval('x()')", Message(GameMessageId::Eval).Text("x()"), {}},
      {"p.removeObject(7, [1, 2, 3], 4.5)",
       Message(GameMessageId::RemoveObject).Put<std::uint32_t>(7).Put(1.0f).Put(2.0f).Put(3.0f).Put(4.5f),
       {}},
      {"p.removeFromVehicle()", Message(GameMessageId::RemoveFromVehicle), {}},
      {"p.playScenario('sit')", Message(GameMessageId::PlayScenario).Put<std::uint16_t>(3).Text("sit"), {3, 8}},
      {"p.stopAnimation()", Message(GameMessageId::StopAnimation).Put<std::uint16_t>(3), {3, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.script), "undefined") << c.script;
    const nettest::Sent s = Only(Sends());
    EXPECT_EQ(s.bytes, c.message) << c.script;
    if (c.viewers.empty()) {
      EXPECT_TRUE(ToPlayerAlone(s)) << c.script;
    } else {
      EXPECT_EQ(s.targets, c.viewers) << c.script;
    }
  }
  // These two members insist on their exact argument count: one too few or one too many throws.
  EXPECT_EQ(Eval("p.eval()"), kCount);
  EXPECT_EQ(Eval("p.stopAnimation(1)"), kCount);
}

// The script object outlives the player. Methods, getters and setters all have to notice that he
// is gone and throw, without touching the peer or sending anything.
TEST_F(PlayerMembers, MembersOfAPlayerWhoLeftExpire) {
  playertest::Leave(player);
  for (const char* script : {"p.kick()", "p.outputChatBox('x')", "p.name", "p.action", "p.voiceListeners",
                             "p.health = 5", "p.getHeadOverlay(1)", "p.allWeapons"}) {
    EXPECT_EQ(Eval(script), kExpired) << script;
  }
  EXPECT_TRUE(Peer().closes.empty());
  EXPECT_TRUE(Sends().empty());
}

}  // namespace

// --- model, clothes, props, customisation ---

namespace appearance {

using Appearance = PlayerMembers;

TEST_F(Appearance, ModelSetterResetsTheLookAndTheFreemodeFace) {
  // Gives the fields values other than their defaults, so the checks below can tell what the model
  // change resets from what it keeps.
  Run("p.setClothes(3, 5, 1, 2); p.setProp(0, 4, 1); p.setHeadBlend(1, 2, 3, 4, 5, 6, 0.5, 0.5, 0.75);"
      "p.setHairColor(9, 8)");
  Sends();
  // A string is hashed to the model number, and the getter returns that number, not the name. The
  // reset is partial: drawables go back to 65535 and 255, but texture 1, palette 2 and the
  // thirdMix of 0.75 survive.
  EXPECT_EQ(Eval("p.model = 'mp_f_freemode_01'; p.model"), std::to_string(0x9C9EFFD8u));
  EXPECT_EQ(Only(Sends()).bytes, Bytes(Message(GameMessageId::SetEntityModel)
                                           .Put<std::uint8_t>(0)
                                           .Put<std::uint16_t>(3)
                                           .Put<std::uint32_t>(0x9C9EFFD8u)));
  EXPECT_TRUE(player->IsCustomizable());
  EXPECT_EQ(Eval("JSON.stringify(p.getClothes(3)) + JSON.stringify(p.getProp(0))"),
            "{\"drawable\":65535,\"palette\":2,\"texture\":1}{\"drawable\":255,\"texture\":1}");
  EXPECT_EQ(Eval("JSON.stringify(p.getHeadBlend())"),
            "{\"shapes\":[255,255,255],\"skins\":[0,0,0],\"shapeMix\":0,\"skinMix\":0,\"thirdMix\":0.75}");
  EXPECT_EQ(Eval("[p.hairColor, p.hairHighlightColor, p.eyeColor].join()"), "255,255,255");

  // Model 1 is not customisable, so there is no head blend to return and join() leaves its place
  // empty. The face feature still answers with 0.
  EXPECT_EQ(Eval("p.model = 1; [p.model, p.getHeadBlend(), p.getFaceFeature(0)].join()"), "1,,0");
  EXPECT_FALSE(player->IsCustomizable());
  Sends();
  Run("p.setHairColor(1, 2); p.eyeColor = 3; p.setFaceFeature(0, 1); p.setHeadBlend(1, 1, 1, 1, 1, 1, 1, 1, 1);"
      "p.updateHeadBlend(1, 1, 1);");
  // On such a model the hair, eye, feature and head blend setters are dropped: no message goes
  // out, and the colours read below are still 255.
  EXPECT_TRUE(Sends().empty());
  EXPECT_EQ(Eval("[p.hairColor, p.eyeColor].join()"), "255,255");  // stored values still read back

  // Values that are not strings go through number conversion, so true becomes model 1.
  EXPECT_EQ(Eval("p.model = true; p.model"), "1");
  Sends();
  // A value whose number conversion throws reaches the script; nothing changes.
  EXPECT_EQ(Eval("p.model = {valueOf() { throw new Error('no model'); }}"), "threw Error: no model");
  EXPECT_EQ(Eval("try { p.model = Symbol(); } catch (e) { e instanceof TypeError }"), "true");
  EXPECT_EQ(Eval("p.model"), "1");
  EXPECT_TRUE(Sends().empty());
}

TEST_F(Appearance, ClothesAndPropsByIndex) {
  // Reading is tolerant and writing is strict. The getters answer undefined for an index that is
  // out of range, fractional, missing or a string. setClothes throws on a wrong count or type.
  // Large numbers are narrowed to the field width: a clothes drawable of 70000 becomes 4464 in 16
  // bits, a prop drawable of 300 becomes 44 in 8 bits.
  const struct {
    const char* script;
    const char* result;
  } cases[] = {
      {"p.getClothes(3).drawable", "65535"},
      {"p.getClothes(12)", "undefined"},
      {"p.getClothes(-1)", "undefined"},
      {"p.getClothes('3')", "undefined"},
      {"p.getClothes(3.5)", "undefined"},
      {"p.getClothes()", "undefined"},
      {"p.getProp(7).drawable", "255"},
      {"p.getProp(8)", "undefined"},
      {"p.setClothes(3, 70000, 1, 2); JSON.stringify(p.getClothes(3, 'ignored'))",
       "{\"drawable\":4464,\"palette\":2,\"texture\":1}"},
      {"p.setProp(2, 300, 5); JSON.stringify(p.getProp(2))", "{\"drawable\":44,\"texture\":5}"},
      {"p.setClothes(3, 1, 1)", kCount},
      {"p.setClothes(3, 'a', 1, 1)", "threw Error: expected Number"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  const auto sends = Sends();
  // Flushed once after the whole table, so exactly two messages also proves that the failing
  // setClothes calls and all the reads sent nothing.
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::SetClothes)
                                      .Put<std::uint16_t>(3)
                                      .Put<std::uint8_t>(3)
                                      .Put<std::uint16_t>(4464)
                                      .Put<std::uint8_t>(1)
                                      .Put<std::uint8_t>(2)));
  EXPECT_EQ(sends[1].bytes, Bytes(Message(GameMessageId::SetProp)
                                      .Put<std::uint16_t>(3)
                                      .Put<std::uint8_t>(2)
                                      .Put<std::uint8_t>(44)
                                      .Put<std::uint8_t>(5)));
  EXPECT_TRUE(sends[0].broadcast);
  // Components and props out of range change and send nothing.
  Run("p.setClothes(12, 1, 1, 1); p.setProp(8, 1, 1);");
  EXPECT_TRUE(Sends().empty());
}

TEST_F(Appearance, CustomizationTakesTwentyFeaturesOrNone) {
  const std::string call =
      "p.setCustomization(false, 1, 2, 3, 4, 5, 6, 0.25, 0.5, 0.75, 7, 8, 9, FEATURES); "
      "[p.model, p.eyeColor, p.hairColor, p.hairHighlightColor, p.getFaceFeature(0), p.getFaceFeature(19)].join()";
  // Runs the call with the given expression in place of the 8-character word FEATURES. The script
  // ends in a readout, so one string shows the model, the three colours and the first and last
  // face feature.
  auto with = [&](const std::string& features) {
    std::string script = call;
    script.replace(script.find("FEATURES"), 8, features);
    return Eval(script);
  };
  // Starts from another model so that the change made by setCustomization is visible. Its first
  // argument, false, selects the same model that 'mp_f_freemode_01' gives.
  Run("p.model = 1");
  EXPECT_EQ(with("Array(20).fill(-1)"), std::to_string(0x9C9EFFD8u) + ",7,8,9,-1,-1");
  EXPECT_TRUE(player->IsCustomizable());
  // The call before left all features at -1. Reading 0 now shows that a list of the wrong length
  // clears the features instead of keeping the old ones, while the rest of the call still takes
  // effect.
  EXPECT_EQ(with("Array(19).fill(1)"), std::to_string(0x9C9EFFD8u) + ",7,8,9,0,0");
  // A list a script made four billion long costs no memory and counts as wrong.
  EXPECT_EQ(with("Object.assign(Array(20).fill(1), {length: 4e9})"), std::to_string(0x9C9EFFD8u) + ",7,8,9,0,0");
  EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{18, 82, 82, 82}));  // no model message of its own
  EXPECT_EQ(Eval("JSON.stringify(p.getHeadBlend())"),
            "{\"shapes\":[1,2,3],\"skins\":[4,5,6],\"shapeMix\":0.25,\"skinMix\":0.5,\"thirdMix\":0.75}");
  // Unlike a wrong length, a wrong type or argument count rejects the whole call, and the last
  // check confirms that nothing is sent.
  EXPECT_EQ(with("5"), "threw Error: expected Array");
  EXPECT_EQ(Eval("p.setCustomization(1, 1, 2, 3, 4, 5, 6, 0, 0, 0, 7, 8, 9, [])"), "threw Error: expected Boolean");
  EXPECT_EQ(Eval("p.setCustomization(true)"), kCount);
  EXPECT_TRUE(Sends().empty());
}

}  // namespace appearance

// --- weapons ---

namespace weapons {

constexpr std::uint32_t kH1 = 0x1B06D571;
constexpr std::uint32_t kH2 = 0x5EF9FEC4;

class Weapons : public PlayerMembers {
 protected:
  Weapons() {
    // The base constructor has already joined the player and exposed `p`. The two hashes become
    // script globals so that the test scripts can name weapons without long numbers.
    Run("globalThis.h1 = " + std::to_string(kH1) + "; globalThis.h2 = " + std::to_string(kH2) + ";");
    Sends();
  }
  // The message 23 the flush sends, as pairs.
  static Bytes GiveMessage(std::initializer_list<std::pair<std::uint32_t, std::uint16_t>> pairs) {
    // The wire form is a flat run of pairs, a 32-bit weapon and a 16-bit amount, with no count in
    // front.
    ByteBuilder b = Message(GameMessageId::GiveWeapon);
    for (const auto& [weapon, ammo] : pairs) b.Put(weapon).Put(ammo);
    return b;
  }
  // The weapon hashes are array-index keys, which JavaScript lists in ascending order. The JSON
  // text therefore does not depend on the order in which the weapons were given.
  std::string Ammo() { return Eval("JSON.stringify(p.allWeapons)"); }
};

TEST_F(Weapons, FormsOfGiveWeapon) {
  const std::string u = std::to_string(qor::Player::kUnarmed);
  const std::string s1 = std::to_string(kH1);
  const std::string s2 = std::to_string(kH2);
  const struct {
    // The rows build on each other. Giving h1 100 twice makes 200, the list forms leave it at 200,
    // and 65537 is narrowed to 1, which makes 201. Lists of different lengths, wrong types and
    // wrong argument counts are ignored without an error.
    const char* script;
    std::vector<Bytes> messages;
    std::string weapons;  // allWeapons afterwards
  } cases[] = {
      {"p.giveWeapon(h1, 100)", {GiveMessage({{kH1, 100}})}, "{\"" + s1 + "\":100,\"" + u + "\":0}"},
      {"p.giveWeapon(h1, 100)", {GiveMessage({{kH1, 100}})}, "{\"" + s1 + "\":200,\"" + u + "\":0}"},
      // The list forms keep an owned weapon's ammunition but still send it.
      {"p.giveWeapon([h1], 100)", {GiveMessage({{kH1, 100}})}, "{\"" + s1 + "\":200,\"" + u + "\":0}"},
      {"p.giveWeapon([h1, h2], [5])", {}, "{\"" + s1 + "\":200,\"" + u + "\":0}"},
      {"p.giveWeapon([h1, h2], [5, 6])",
       {GiveMessage({{kH1, 5}, {kH2, 6}})},
       "{\"" + s1 + "\":200,\"" + s2 + "\":6,\"" + u + "\":0}"},
      {"p.giveWeapon(h1, 65537)", {GiveMessage({{kH1, 1}})}, "{\"" + s1 + "\":201,\"" + s2 + "\":6,\"" + u + "\":0}"},
      {"p.giveWeapon()", {}, "{\"" + s1 + "\":201,\"" + s2 + "\":6,\"" + u + "\":0}"},
      {"p.giveWeapon(h1)", {}, "{\"" + s1 + "\":201,\"" + s2 + "\":6,\"" + u + "\":0}"},
      {"p.giveWeapon(h1, 1, 2)", {}, "{\"" + s1 + "\":201,\"" + s2 + "\":6,\"" + u + "\":0}"},
      {"p.giveWeapon('1', 1)", {}, "{\"" + s1 + "\":201,\"" + s2 + "\":6,\"" + u + "\":0}"},
      {"p.giveWeapon([h1], 'x')", {}, "{\"" + s1 + "\":201,\"" + s2 + "\":6,\"" + u + "\":0}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.script), "undefined") << c.script;
    const auto sends = Sends();
    // Has to be an ASSERT: the loop below indexes c.messages by the number of sends.
    ASSERT_EQ(sends.size(), c.messages.size()) << c.script;
    for (std::size_t i = 0; i < sends.size(); ++i) {
      EXPECT_EQ(sends[i].bytes, c.messages[i]) << c.script;
      EXPECT_EQ(sends[i].priority, HIGH_PRIORITY) << c.script;
      EXPECT_TRUE(ToPlayerAlone(sends[i])) << c.script;
    }
    EXPECT_EQ(Ammo(), c.weapons) << c.script;
  }
}

TEST_F(Weapons, MapFormReadsPropertiesAndEntries) {
  const std::string u = std::to_string(qor::Player::kUnarmed);
  // A Map filled with set gives its entries; an entry wins over a property
  // of the same weapon; ascending by weapon; owned weapons keep their
  // ammunition.
  player->GiveWeapon(kH2, 9);
  Sends();
  // Trace: h1 has the entry 7 and the property 3, so 7 wins; 5 exists as a property alone and
  // counts with 4. For h2 the message says 50 although the player keeps his 9, so message and
  // stored amount differ for an owned weapon.
  EXPECT_EQ(Eval("var m = new Map([[h2, 50], [h1, 7]]); m[h1] = 3; m[5] = 4; p.giveWeapon(m)"), "undefined");
  EXPECT_EQ(Only(Sends()).bytes, GiveMessage({{5, 4}, {kH1, 7}, {kH2, 50}}));
  EXPECT_EQ(Ammo(), "{\"5\":4,\"" + std::to_string(kH1) + "\":7,\"" + std::to_string(kH2) + "\":9,\"" + u + "\":0}");
  // An empty Map still sends the message.
  EXPECT_EQ(Eval("p.giveWeapon(new Map())"), "undefined");
  EXPECT_EQ(Only(Sends()).bytes, GiveMessage({}));
}

TEST_F(Weapons, AFailingConversionGivesAndSendsNothing) {
  const std::string before = Ammo();
  // In most rows something valid comes before the bad value. That checks the order of work: all
  // values must be converted before the first weapon is given, removed or sent. The getter defined
  // at index 1 makes the array two long, so script code runs while the list is being read.
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"p.giveWeapon([h1, 'x'], 5)", "threw Error: expected Number"},
      {"p.giveWeapon([h1, h2], [5, 'x'])", "threw Error: expected Number"},
      {"p.giveWeapon(new Map([['a', 1]]))", "threw Error: expected Number"},
      {"p.giveWeapon(new Map([[h1, 'a']]))", "threw Error: expected Number"},
      {"var m = new Map(); m.a = 1; p.giveWeapon(m)", "threw Error: expected Number"},
      {"var a = [h1]; Object.defineProperty(a, 1, {get() { throw new Error('getter'); }}); p.giveWeapon(a, 1)",
       "threw Error: getter"},
      {"p.removeWeapon([h1, 'x'])", "threw Error: expected Number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.script), c.error) << c.script;
    EXPECT_TRUE(Sends().empty()) << c.script;
    EXPECT_EQ(Ammo(), before) << c.script;
  }
}

TEST_F(Weapons, FormsOfRemoveWeapon) {
  player->GiveWeapon(kH1, 1);
  player->GiveWeapon(kH2, 2);
  Sends();
  // Alone, the unarmed hash, a string and -1 are ignored without an error or a message.
  EXPECT_EQ(Eval("p.removeWeapon(0xA2719263); p.removeWeapon('x'); p.removeWeapon(-1)"), "undefined");
  EXPECT_TRUE(Sends().empty());
  EXPECT_EQ(Eval("p.removeWeapon(h1, 'ignored')"), "undefined");
  EXPECT_EQ(Only(Sends()).bytes, Bytes(Message(GameMessageId::RemoveWeapon).Put(kH1)));
  // In list form the unarmed hash is not filtered out of the message: it goes out next to h2. It
  // still remains in allWeapons, as the check after the removal of everything shows.
  EXPECT_EQ(Eval("p.removeWeapon([h2, 0xA2719263])"), "undefined");
  EXPECT_EQ(Only(Sends()).bytes, Bytes(Message(GameMessageId::RemoveWeapon).Put(kH2).Put(qor::Player::kUnarmed)));
  player->GiveWeapon(kH1, 1);
  Sends();
  EXPECT_EQ(Eval("p.removeWeapon(); JSON.stringify(p.allWeapons)"),
            "{\"" + std::to_string(qor::Player::kUnarmed) + "\":0}");
  EXPECT_EQ(Only(Sends()).bytes, Bytes(Message(GameMessageId::RemoveWeapon)));
}

}  // namespace weapons

// --- spawning, seats, natives, animations ---

namespace actions {

using Actions = PlayerMembers;

TEST_F(Actions, SpawnSendsTheHeadingOnlyAsTheSecondOfTwo) {
  const Bytes position = ByteBuilder().Put(1.0f).Put(2.0f).Put(3.0f);
  // The heading counts only if there are exactly two arguments and the second is a number. A third
  // argument or the string '90' drops it, and the spawn goes ahead with the position alone. The
  // position may be an array or an object with x, y and z.
  const struct {
    const char* script;
    Bytes payload;  // empty: nothing sent
  } cases[] = {
      {"p.spawn([1, 2, 3])", position},
      {"p.spawn([1, 2, 3], 90)", ByteBuilder().Append(position).Put(90.0f)},
      {"p.spawn([1, 2, 3], 90, 1)", position},
      {"p.spawn({x: 1, y: 2, z: 3}, '90')", position},
      {"p.spawn()", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.script), "undefined") << c.script;
    const auto sends = Sends();
    if (c.payload.empty()) {
      EXPECT_TRUE(sends.empty()) << c.script;
      continue;
    }
    EXPECT_EQ(Only(sends).bytes, Bytes(Message(GameMessageId::SpawnPlayer).Append(c.payload))) << c.script;
    EXPECT_TRUE(ToPlayerAlone(sends[0])) << c.script;
  }
}

TEST_F(Actions, PutIntoVehicleChecksSeatAndDimension) {
  qor::Vehicle* vehicle = NewVehicle();
  qor::Vehicle* away = NewVehicle();
  // The vehicle `w` is valid in every other way, so its refusal below can come only from the
  // dimension, which differs from the player's.
  away->SetDimension(5);
  Expose("v", vehicle);
  Expose("w", away);
  player->GetStreamRow()->vehicles.clear();
  vehicle->SetStreamedBy(3, true);  // his client knows it already, in his cell
  Sends();
  // Refusals without an error: seat 16 is too high, and 272 = 256 + 16 must not slip through by
  // being cut to a byte. A null vehicle is ignored too, whereas passing a player as the vehicle
  // throws.
  for (const char* script : {"p.putIntoVehicle(v, 16)", "p.putIntoVehicle(w, 0)", "p.putIntoVehicle(null, 0)",
                             "p.putIntoVehicle(v, 272)"}) {
    EXPECT_EQ(Eval(script), "undefined") << script;
    EXPECT_TRUE(Sends().empty()) << script;
  }
  EXPECT_EQ(Eval("p.putIntoVehicle(p, 0)"), kExpired);
  EXPECT_EQ(Eval("p.putIntoVehicle(v)"), kCount);
  // Seat -1 is accepted and travels as the byte 0xFF.
  EXPECT_EQ(Eval("p.putIntoVehicle(v, -1)"), "undefined");
  const nettest::Sent s = Only(Sends());
  EXPECT_EQ(s.bytes, Bytes(Message(GameMessageId::PutIntoVehicle).Put(vehicle->GetId()).Put<std::uint8_t>(0xFF)));
  EXPECT_EQ(s.priority, LOW_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  // Seat 255 is -1 as well.
  EXPECT_EQ(Eval("p.putIntoVehicle(v, 255)"), "undefined");
  EXPECT_EQ(Only(Sends()).bytes,
            Bytes(Message(GameMessageId::PutIntoVehicle).Put(vehicle->GetId()).Put<std::uint8_t>(0xFF)));
}

TEST_F(Actions, InvokeWritesOneRecordPerValue) {
  qor::Vehicle* vehicle = NewVehicle();
  Expose("v", vehicle);
  Sends();
  // Seven values give five records, since undefined and null are left out and not counted. Each
  // record is a code and its value: 15 a 32-bit integer, 18 a float, 19 a text cut at its NUL, 17
  // a boolean, 1 a vehicle by id.
  EXPECT_EQ(Eval("p.invoke('0x2B', 1, 1.5, 's\\0t', true, undefined, v, null)"), "undefined");
  EXPECT_EQ(Only(Sends()).bytes, Bytes(Message(GameMessageId::InvokeNative)
                                           .Put<std::uint64_t>(0x2B)
                                           .Put<std::uint16_t>(5)
                                           .Put<std::uint8_t>(15)
                                           .Put<std::int32_t>(1)
                                           .Put<std::uint8_t>(18)
                                           .Put(1.5f)
                                           .Put<std::uint8_t>(19)
                                           .Text("s")
                                           .Put<std::uint8_t>(17)
                                           .Put<std::uint8_t>(1)
                                           .Put<std::uint8_t>(1)
                                           .Put(vehicle->GetId())));
  // Strings are read as hexadecimal with or without 0x: leading blanks are skipped, reading stops
  // at the first other character, and too many digits give the largest value. 1A2B is 6699. A
  // BigInt keeps its low 64 bits, so 2n ** 64n + 7n becomes 7. A plain number gives 0.
  const struct {
    const char* script;
    std::uint64_t hash;
  } hashes[] = {
      {"p.invoke(43)", 0},
      {"p.invoke('1A2B')", 6699},
      {"p.invoke('  0x1a2bzz')", 6699},
      {"p.invoke('zz')", 0},
      {"p.invoke('FFFFFFFFFFFFFFFFFF')", ~std::uint64_t{0}},
      {"p.invoke(2n ** 64n + 7n)", 7},
      {"p.invoke(-1n)", ~std::uint64_t{0}},
  };
  for (const auto& c : hashes) {
    EXPECT_EQ(Eval(c.script), "undefined") << c.script;
    EXPECT_EQ(Only(Sends()).bytes,
              Bytes(Message(GameMessageId::InvokeNative).Put(c.hash).Put<std::uint16_t>(0)))
        << c.script;
  }
  EXPECT_EQ(Eval("p.invoke()"), "undefined");
  // A value that is no live entity fails the whole call before anything is written.
  EXPECT_EQ(Eval("p.invoke('1', 1, {})"), kExpired);
  // The script still holds `v` after the vehicle is destroyed, and using it must throw. The flush
  // that follows drops what came before, so the final check covers the last call alone.
  vehicle->DestroyEntity();
  Sends();
  EXPECT_EQ(Eval("p.invoke('1', v)"), kExpired);
  EXPECT_TRUE(Sends().empty());
}

TEST_F(Actions, PlayAnimationWritesSpeedAndFlagsOnlyWhenGiven) {
  playertest::Join(9);
  StreamTo(player, {9});
  const Bytes head = ByteBuilder().Put<std::uint16_t>(3).Text("d").Text("n");
  // Speed needs a number. Flags need an integer, a valid speed and exactly four arguments: 1.5 or
  // a fifth argument drops the flags but keeps the speed, and 'fast' drops both. Without two
  // strings nothing is sent. Both names are cut at a NUL.
  const struct {
    const char* script;
    Bytes tail;
    bool sent;
  } cases[] = {
      {"p.playAnimation('d', 'n')", {}, true},
      {"p.playAnimation('d', 'n', 8, 1.5)", ByteBuilder().Put(8.0f), true},
      {"p.playAnimation('d', 'n', 8, 3)", ByteBuilder().Put(8.0f).Put<std::int32_t>(3), true},
      {"p.playAnimation('d', 'n', 8, 3, 0)", ByteBuilder().Put(8.0f), true},
      {"p.playAnimation('d', 'n', 'fast', 3)", {}, true},
      {"p.playAnimation('d\\0x', 'n\\0y')", {}, true},
      {"p.playAnimation('d', 5)", {}, false},
      {"p.playAnimation('d')", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.script), "undefined") << c.script;
    const auto sends = Sends();
    if (!c.sent) {
      EXPECT_TRUE(sends.empty()) << c.script;
      continue;
    }
    EXPECT_EQ(Only(sends).bytes, Bytes(Message(GameMessageId::PlayAnimation).Append(head).Append(c.tail)))
        << c.script;
    EXPECT_EQ(sends[0].targets, (std::vector<std::uint16_t>{3, 9})) << c.script;
  }
}

}  // namespace actions

// --- client events and procedures ---

namespace events {

// All eight bytes differ, so a hash that is read from the wrong offset or with its bytes swapped
// cannot match by accident.
constexpr std::uint64_t kHash = 0x1122334455667788ull;

// One argument of an event call as the bootstrap leaves it in the shared
// buffer: its code and its 16-byte slot.
struct Argument {
  // The slot may stay empty for codes whose value is taken from the call's own arguments, such as
  // 19 and 20.
  std::uint8_t code;
  Bytes slot;
};

class ClientEvents : public PlayerMembers {
 protected:
  // Layout 5: hash at 0, count at 8, codes from 12, slots from the first
  // multiple of 8 at or after 12 + n; the bytes between are set to 0xEE so a
  // read from a wrong place shows.
  static void WriteCall(std::uint64_t hash, std::int32_t count, const std::vector<Argument>& args) {
    // The count is passed separately from the arguments so that a test can write one that does not
    // match them. The fill is limited to the buffer's length because one test installs a buffer of
    // only 40 bytes.
    qor::ScriptSharedBuffer& buffer = qor::ScriptSharedBuffer::Get();
    std::memset(buffer.data, 0xEE, std::min<std::size_t>(40 + 16 * args.size(), buffer.length));
    std::memcpy(buffer.data, &hash, 8);
    std::memcpy(buffer.data + 8, &count, 4);
    const std::size_t n = args.size();
    // Rounds 12 + n up to a multiple of 8. With n = 4 the codes end at 16 and the slots start
    // there; with n = 5 they end at 17 and the slots start at 24.
    const std::size_t slots = (n + 19) / 8 * 8;
    for (std::size_t i = 0; i < n; ++i) {
      buffer.data[12 + i] = args[i].code;
      // An empty or short slot leaves the rest as 0xEE, so a value wrongly read from there shows
      // up in the message.
      if (!args[i].slot.empty()) std::memcpy(buffer.data + slots + 16 * i, args[i].slot.data(), args[i].slot.size());
    }
  }
  static void WriteCall(const std::vector<Argument>& args) {
    WriteCall(kHash, static_cast<std::int32_t>(args.size()), args);
  }
  template <class T>
  static Bytes Slot(T value) {
    return ByteBuilder().Put(value);
  }
  // Message 35 of the hash with the count, then `args` (wire form).
  static Bytes Event(std::uint16_t count, const Bytes& args) {
    return Message(GameMessageId::TriggerClientEvent).Put(kHash).Put(count).Append(args);
  }
  // Returns the player's own list, not a copy: tests inspect it and also assign to it.
  std::vector<qor::PendingProcedure>& PendingOf(qor::Player* p) { return qor::PlayerTestAccess(*p).PendingProcedures(); }
};

TEST_F(ClientEvents, ArgumentsComeFromTheirSlotsOrTheCallArguments) {
  qor::Vehicle* vehicle = NewVehicle();
  Sends();
  // n = 4 and n = 5 lie on the two sides of the slot rounding. In the last case argument i of the
  // call belongs to code i: the text and the JSON object are taken from there, the vehicle id
  // comes from its slot and 'not read' is ignored. Code 13 has no form of its own and goes out as
  // 26, like null.
  const struct {
    const char* name;
    std::vector<Argument> args;
    const char* call;
    Bytes wire;
  } cases[] = {
      {"n = 0", {}, "p._call('ignored')", {}},
      {"n = 1", {{15, Slot<std::int32_t>(-7)}}, "p._call()", ByteBuilder().Put<std::uint8_t>(15).Put<std::int32_t>(-7)},
      {"n = 4",
       {{17, Slot<std::uint8_t>(1)}, {18, Slot(2.5f)}, {16, Slot<std::int64_t>(-2)}, {25, ByteBuilder().Put(1.0f).Put(2.0f).Put(3.0f)}},
       "p._call()",
       ByteBuilder()
           .Put<std::uint8_t>(17)
           .Put<std::uint8_t>(1)
           .Put<std::uint8_t>(18)
           .Put(2.5f)
           .Put<std::uint8_t>(16)
           .Put<std::int64_t>(-2)
           .Put<std::uint8_t>(25)
           .Put(1.0f)
           .Put(2.0f)
           .Put(3.0f)},
      {"n = 5",
       {{19, {}}, {1, Slot(vehicle->GetId())}, {26, {}}, {20, {}}, {13, Slot<std::int32_t>(5)}},
       "p._call('text', 'not read', null, {a: 1})",
       ByteBuilder()
           .Put<std::uint8_t>(19)
           .Text("text")
           .Put<std::uint8_t>(1)
           .Put(vehicle->GetId())
           .Put<std::uint8_t>(26)
           .Put<std::uint8_t>(20)
           .Text("{\"a\":1}")
           .Put<std::uint8_t>(26)},
  };
  for (const auto& c : cases) {
    WriteCall(c.args);
    EXPECT_EQ(Eval(c.call), "undefined") << c.name;
    const nettest::Sent s = Only(Sends());
    EXPECT_EQ(s.bytes, Event(static_cast<std::uint16_t>(c.args.size()), c.wire)) << c.name;
    EXPECT_EQ(s.reliability, RELIABLE) << c.name;
    EXPECT_EQ(s.priority, MEDIUM_PRIORITY) << c.name;
    EXPECT_TRUE(ToPlayerAlone(s)) << c.name;
  }
  WriteCall({{15, Slot<std::int32_t>(1)}});
  EXPECT_EQ(Eval("p._callUnreliable()"), "undefined");
  EXPECT_EQ(Only(Sends()).reliability, UNRELIABLE);
}

TEST_F(ClientEvents, CallsThatDoNotFitTheBufferThrowAndSendNothing) {
  qor::ScriptSharedBuffer& buffer = qor::ScriptSharedBuffer::Get();
  const std::string error = std::string("threw Error: ") + js::player::kBadEventCallText;
  // The count is sent in 16 bits, so 65536 is the first that does not fit, and negative counts are
  // refused. All three calls must throw the same error before reading any argument.
  for (std::int32_t count : {-1, 65536, std::numeric_limits<std::int32_t>::min()}) {
    WriteCall(kHash, count, {});
    for (const char* call : {"p._call()", "p._callToStreamed(true)", "p._callProc()"}) {
      EXPECT_EQ(Eval(call), error) << count << " " << call;
    }
  }
  // A buffer too small for the codes and slots of its count.
  v8::Local<v8::ArrayBuffer> installed = v8::ArrayBuffer::New(isolate, buffer.owner);
  Expose("installed", installed);
  Run("globalThis.small = new ArrayBuffer(40); __setupAB(small);");
  // Two codes end at 14, so the slots start at 16 and end at 48, beyond the 40 bytes. One argument
  // ends at 16 + 16 = 32 and fits.
  WriteCall(kHash, 2, {});  // needs 16 + 32 bytes
  EXPECT_EQ(Eval("p._call()"), error);
  EXPECT_EQ(Eval("p._callProc()"), error);
  WriteCall(kHash, 1, {{15, Slot<std::int32_t>(1)}});  // 32 bytes fit
  EXPECT_EQ(Eval("p._call()"), "undefined");
  EXPECT_EQ(Sends().size(), 1u);
  // The shared buffer is reached through a static Get(), so without this the small one would stay
  // installed after the test.
  Run("__setupAB(installed);");
  EXPECT_TRUE(PendingOf(player).empty());
  EXPECT_TRUE(Sends().empty());
}

TEST_F(ClientEvents, AConversionThatThrowsSendsNothingAndLeavesNoPendingCall) {
  // The first argument is fine and the second fails, so the error arrives when part of the message
  // could already be written. In the streamed call the Symbol stands one place further on because
  // the flag comes first. A procedure call must not be listed as pending before its arguments have
  // converted.
  WriteCall({{15, Slot<std::int32_t>(1)}, {19, {}}});
  EXPECT_EQ(Eval("p._call(0, Symbol())"), "threw TypeError: Cannot convert a Symbol value to a string");
  EXPECT_EQ(Eval("p._callProc(0, {toString() { throw new Error('no text'); }})"), "threw Error: no text");
  EXPECT_EQ(Eval("p._callToStreamed(true, 0, Symbol())"),
            "threw TypeError: Cannot convert a Symbol value to a string");
  EXPECT_TRUE(Sends().empty());
  EXPECT_TRUE(PendingOf(player).empty());
}

TEST_F(ClientEvents, StreamedCallsGoToTheStreamedPlayersAndHimLast) {
  for (std::uint16_t id : {4, 5, 6}) playertest::Join(id);
  // The flag is judged by truthiness, so 0 and '' leave the player out and {} adds him. Recipients
  // keep the order of the streaming list, with the player last. With no one left to receive it
  // nothing is sent, and the same goes for a call without any argument.
  const struct {
    const char* call;
    std::vector<std::uint16_t> streamed;
    std::vector<std::uint16_t> targets;  // {3} alone: to his address
    bool sent;
  } cases[] = {
      {"p._callToStreamed(true, 'a')", {}, {3}, true},
      {"p._callToStreamed(0, 'a')", {}, {}, false},
      {"p._callToStreamed('', 'a')", {5}, {5}, true},
      {"p._callToStreamed({}, 'a')", {6, 4, 5}, {6, 4, 5, 3}, true},
      {"p._callToStreamed()", {6, 4, 5}, {}, false},
  };
  for (const auto& c : cases) {
    StreamTo(player, c.streamed);
    WriteCall({{19, {}}});
    EXPECT_EQ(Eval(c.call), "undefined") << c.call;
    const auto sends = Sends();
    if (!c.sent) {
      EXPECT_TRUE(sends.empty()) << c.call;
      continue;
    }
    const nettest::Sent s = Only(sends);
    // The value is call argument 1: after the flag.
    EXPECT_EQ(s.bytes, Event(1, ByteBuilder().Put<std::uint8_t>(19).Text("a"))) << c.call;
    // When he is the only recipient the message goes to his address instead of to a target list,
    // so that row needs a different check.
    if (c.targets == std::vector<std::uint16_t>{3}) {
      EXPECT_TRUE(ToPlayerAlone(s)) << c.call;
    } else {
      EXPECT_EQ(s.targets, c.targets) << c.call;
    }
    EXPECT_EQ(s.reliability, RELIABLE) << c.call;
  }
  StreamTo(player, {4});
  WriteCall({});
  EXPECT_EQ(Eval("p._callToStreamedUnreliable(true)"), "undefined");
  const nettest::Sent s = Only(Sends());
  EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{4, 3}));
  EXPECT_EQ(s.reliability, UNRELIABLE);
}

TEST_F(ClientEvents, ProcedureCallsShareTheirIdsWithPlugins) {
  WriteCall({{15, Slot<std::int32_t>(9)}});
  // The first id is read from the call instead of being assumed; the test relies just on the ids
  // that follow it.
  const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(Eval("p._callProc()")));
  // A call from the native side in between takes the next id, first + 1, so the script's second
  // call gets first + 2. Two separate counters would hand out the same id twice, and a reply could
  // then be matched to the wrong call.
  const std::int32_t fromPlugin = player->CallProcHash(77, nullptr, 0);
  WriteCall({});
  EXPECT_EQ(Eval("p._callProc()"), std::to_string(first + 2));
  EXPECT_EQ(fromPlugin, static_cast<std::int32_t>(first + 1));
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 3u);
  // The id sits between the hash and the argument count. That is the difference from a plain
  // event, which has the count right after the hash.
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::CallProcedure)
                                      .Put(kHash)
                                      .Put(first)
                                      .Put<std::uint16_t>(1)
                                      .Put<std::uint8_t>(15)
                                      .Put<std::int32_t>(9)));
  EXPECT_TRUE(ToPlayerAlone(sends[0]));
  const auto& pending = PendingOf(player);
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].procedureHash, kHash);
  EXPECT_EQ(pending[0].callId, static_cast<std::int32_t>(first));
  EXPECT_EQ(pending[2].callId, static_cast<std::int32_t>(first + 2));
}

TEST_F(ClientEvents, RepliesAndRejectionsOfClientProcedures) {
  float vector[3] = {4, 5, 6};
  // For code 25 the value passed to _replyProc is an index into the shared buffer counted in
  // floats. The call with 10 therefore reads from byte 10 * 4 = 40, where these three floats are
  // put.
  std::memcpy(qor::ScriptSharedBuffer::Get().data + 40, vector, sizeof vector);
  // The status byte is 0 for a rejection, 1 for a reply without a value and 2 for a reply followed
  // by a code and its value.
  const auto answer = [](std::uint8_t status) {
    return Message(GameMessageId::ProcedureResult).Put<std::uint32_t>(12).Put(status);
  };
  // A value counts only together with its code, so (12, 'v') replies without one. Codes keep their
  // low 8 bits: 271 = 256 + 15 acts as 15. The call id must be a whole number from 0 to
  // 4294967295; -1, 1.5 and '12' are dropped without an error.
  const struct {
    const char* call;
    Bytes message;  // empty: nothing sent
  } cases[] = {
      {"p._replyProc(12)", answer(1)},
      {"p._replyProc(12, 'v')", answer(1)},
      {"p._replyProc(12, 5, 15)", answer(2).Put<std::uint8_t>(15).Put<std::int32_t>(5)},
      {"p._replyProc(12, 5, 15, 'more')", answer(2).Put<std::uint8_t>(15).Put<std::int32_t>(5)},
      {"p._replyProc(12, 'ok', 19)", answer(2).Put<std::uint8_t>(19).Text("ok")},
      {"p._replyProc(12, 10, 25)", answer(2).Put<std::uint8_t>(25).Put(4.0f).Put(5.0f).Put(6.0f)},
      {"p._replyProc(12, 5, 271)", answer(2).Put<std::uint8_t>(15).Put<std::int32_t>(5)},
      {"p._rejectProc(12)", answer(0)},
      {"p._replyProc(4294967295)", Message(GameMessageId::ProcedureResult).Put<std::uint32_t>(~0u).Put<std::uint8_t>(1)},
      {"p._replyProc(-1)", {}},
      {"p._replyProc(1.5)", {}},
      {"p._replyProc('12')", {}},
      {"p._replyProc()", {}},
      {"p._rejectProc(-1)", {}},
      {"p._rejectProc(1.5)", {}},
      {"p._rejectProc('x')", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.call), "undefined") << c.call;
    const auto sends = Sends();
    if (c.message.empty()) {
      EXPECT_TRUE(sends.empty()) << c.call;
      continue;
    }
    EXPECT_EQ(Only(sends).bytes, c.message) << c.call;
    EXPECT_TRUE(ToPlayerAlone(sends[0])) << c.call;
  }
  EXPECT_EQ(Eval("p._replyProc(12, Symbol(), 19)"), "threw TypeError: Cannot convert a Symbol value to a string");
  EXPECT_TRUE(Sends().empty());
}

TEST_F(ClientEvents, CancellingAndQueryingPendingCalls) {
  auto& pending = PendingOf(player);
  // Each entry is given by its procedure hash first and its call id last. Two entries share the
  // hash 5, so cancelling by hash has to find both.
  pending = {{5, 0, 101}, {qor::NameHash("load"), 0, 102}, {5, 0, 103}, {6, 0, 104}};
  // Records each failure as player id, call id and reason. The list is never emptied, so the
  // expected text grows from row to row and also shows the order of the cancellations.
  Run("globalThis.failures = []; qor.events.add('__procedureFailure', (pl, id, reason) => "
      "failures.push(pl.__id + ':' + id + ':' + reason));");
  // A BigInt is taken as the hash itself and a string is hashed, but a plain number matches
  // nothing, and neither do two arguments. Without an argument the question and the cancellation
  // cover all calls. Each cancelled call is reported once, with reason 1.
  const struct {
    const char* script;
    const char* result;
    const char* failures;
  } cases[] = {
      {"p.hasPendingProc()", "true", ""},
      {"p.hasPendingProc(5n)", "true", ""},
      {"p.hasPendingProc('load')", "true", ""},
      {"p.hasPendingProc(5)", "false", ""},
      {"p.hasPendingProc(5n, 6n)", "false", ""},
      {"p.cancelPendingProc(5)", "undefined", ""},
      {"p.cancelPendingProc(5n, 6n)", "undefined", ""},
      {"p.cancelPendingProc(5n)", "undefined", "3:101:1,3:103:1"},
      {"p.hasPendingProc(5n)", "false", "3:101:1,3:103:1"},
      {"p.cancelPendingProc('load')", "undefined", "3:101:1,3:103:1,3:102:1"},
      {"p.cancelPendingProc()", "undefined", "3:101:1,3:103:1,3:102:1,3:104:1"},
      {"p.hasPendingProc()", "false", "3:101:1,3:103:1,3:102:1,3:104:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
    EXPECT_EQ(Eval("failures.join()"), c.failures) << c.script;
  }
  EXPECT_TRUE(Sends().empty());
}

TEST_F(ClientEvents, StreamedPlayersAsAnIdList) {
  for (std::uint16_t id : {4, 5, 6, 7, 8}) playertest::Join(id);
  StreamTo(player, {8, 4, 6, 5, 7});
  playertest::Leave(qor::EntityRegistry<qor::Player>::Get().At(6));
  playertest::Leave(qor::EntityRegistry<qor::Player>::Get().At(4));
  // The leaving players were taken out of his list; put them back as a
  // stale list the streaming pass has not refreshed yet.
  player->GetStreamRow()->players = {8, 4, 6, 5, 7};
  // The fill marks bytes that the call did not write, which makes the end of the list visible.
  qor::ScriptSharedBuffer& buffer = qor::ScriptSharedBuffer::Get();
  std::memset(buffer.data, 0xEE, 32);
  EXPECT_EQ(Eval("p.__getStreamedPlayers('ignored')"), "undefined");
  std::uint32_t words[5];
  std::memcpy(words, buffer.data, sizeof words);
  // The layout is a 32-bit count followed by 32-bit ids. Players 6 and 4 have left and are skipped
  // without leaving gaps, so the count is 3 and the others keep their order. The fifth word is
  // still the fill.
  EXPECT_EQ(std::vector<std::uint32_t>(words, words + 5), (std::vector<std::uint32_t>{3, 8, 5, 7, 0xEEEEEEEE}));
  StreamTo(player, {});
  Run("p.__getStreamedPlayers()");
  std::memcpy(words, buffer.data, 8);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 8u);  // bytes after the list keep their values
}

}  // namespace events

// --- the bootstrap's calls over the members above ---

namespace bootstrap {

using BootstrapCalls = PlayerMembers;

TEST_F(BootstrapCalls, CallsWriteACodeAndSlotPerValue) {
  qor::Vehicle* vehicle = NewVehicle();
  Expose("v", vehicle);
  playertest::Join(4);
  StreamTo(player, {4});
  Sends();
  // Here the bootstrap chooses the codes from the value types: 1 becomes an integer with 15, -2.5
  // a float with 18, 5n a 64-bit integer with 16, and null and undefined both 26. The object goes
  // out as JSON and the ArrayBuffer as a 16-bit length followed by its bytes.
  EXPECT_EQ(Eval("p.call('ev', 1, -2.5, true, 5n, 'text', null, undefined, v, {a: [1]}, new ArrayBuffer(2))"),
            "undefined");
  const Bytes values = ByteBuilder()
                           .Put<std::uint8_t>(15)
                           .Put<std::int32_t>(1)
                           .Put<std::uint8_t>(18)
                           .Put(-2.5f)
                           .Put<std::uint8_t>(17)
                           .Put<std::uint8_t>(1)
                           .Put<std::uint8_t>(16)
                           .Put<std::int64_t>(5)
                           .Put<std::uint8_t>(19)
                           .Text("text")
                           .Put<std::uint8_t>(26)
                           .Put<std::uint8_t>(26)
                           .Put<std::uint8_t>(1)
                           .Put(vehicle->GetId())
                           .Put<std::uint8_t>(20)
                           .Text("{\"a\":[1]}")
                           .Put<std::uint8_t>(24)
                           .Put<std::uint16_t>(2)
                           .Put<std::uint16_t>(0);
  const Bytes expected =
      Message(GameMessageId::TriggerClientEvent).Put(qor::NameHash("ev")).Put<std::uint16_t>(10).Append(values);
  nettest::Sent s = Only(Sends());
  EXPECT_EQ(s.bytes, expected);
  EXPECT_EQ(s.reliability, RELIABLE);

  // The second and third call differ in the flag: true adds the player after the streamed ones,
  // giving {4, 3}, and false leaves {4}.
  EXPECT_EQ(Eval("p.callUnreliable('ev'); p.callToStreamed(true, 'ev', 1); p.callToStreamedUnreliable(false, 'ev')"),
            "undefined");
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::TriggerClientEvent).Put(qor::NameHash("ev")).Put<std::uint16_t>(0)));
  EXPECT_EQ(sends[0].reliability, UNRELIABLE);
  EXPECT_EQ(sends[1].targets, (std::vector<std::uint16_t>{4, 3}));
  EXPECT_EQ(sends[2].targets, (std::vector<std::uint16_t>{4}));
  EXPECT_EQ(sends[2].reliability, UNRELIABLE);
}

}  // namespace bootstrap

// --- compression (last: it loads the process-wide dictionary) ---

namespace compression {

using Compression = PlayerMembers;

TEST_F(Compression, LargeEventsLeaveCompressedWhenThatIsShorter) {
  ZDM trainer;
  // The samples have the same shape as the text sent below and differ only in a slot number from 0
  // to 36, so the dictionary learns the repeated parts.
  for (int i = 0; i < 500; ++i) {
    const std::string sample = "{\"inventory\":[\"apple\",\"pear\",\"plum\"],\"slot\":" + std::to_string(i % 37) +
                               ",\"label\":\"repeated event text for the dictionary\"}";
    trainer.AddSample(sample.data(), sample.size());
  }
  zavo_test::ScratchDir dir;
  ASSERT_TRUE(trainer.Train(dir.File("dict.bin"), 4096, false));
  {
    zavo_test::CaptureStdout quiet;
    // Loads into the dictionary the whole process shares, and nothing here unloads it. Tests that
    // run later in the same process could see their large events compressed, so keep this one at
    // the end.
    ASSERT_TRUE(LoadTriggerCompressionDictionary(GetTriggerCompressionDictionary(), dir.File("dict.bin")));
  }
  // 3 + 8 + 2 + 1 + 2 + 84 = 100 bytes.
  Run("globalThis.text = JSON.stringify({inventory: ['apple', 'pear', 'plum'], slot: 5,"
      " label: 'repeated event text for the dictionary'}).slice(0, 84).padEnd(84, ' ');");
  // The arithmetic above depends on this length. The script cuts or pads the text to exactly 84
  // characters, one byte each, so that the plain event would be exactly 100 bytes long.
  EXPECT_EQ(Eval("text.length"), "84");
  EXPECT_EQ(Eval("p.call('ev', text)"), "undefined");
  const nettest::Sent s = Only(Sends());
  ASSERT_GE(s.bytes.size(), 3u);
  // The message id is read from bytes 1 and 2, low byte first. A compressed event carries 36 in
  // place of the plain event's 35.
  EXPECT_EQ(s.bytes[1] | s.bytes[2] << 8, 36);
  EXPECT_LT(s.bytes.size(), 100u);
  // Small events stay as they are.
  EXPECT_EQ(Eval("p.call('ev', 'short')"), "undefined");
  EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{35}));
}

}  // namespace compression
