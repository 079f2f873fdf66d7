// The members of blips as scripts use them through the shipped bootstrap:
// routes for every player, a list or one player, and the blip's own
// properties, with the bytes the clients receive.

#include <string>
#include <vector>

#include "server/CaptureStdout.h"
#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/world/Blip.h"
#include "server/world/KindTestSupport.h"

namespace {

using classestest::ScriptClassesTest;
using classestest::kExpired;
using classestest::V;
using kindtest::Bits;
using kindtest::BitsOf;
using qor::GameMessageId;


// Gives the scripts a blip `b`, players `p1` to `p3` and a vehicle `v`, and builds the message
// bytes that the route calls are expected to send.
class BlipMembers : public ScriptClassesTest {
 protected:
  BlipMembers() {
    // The -30 is the blip's own angle, which the properties test expects to read back even after a
    // script assigns a rotation.
    blip = qor::CreateEntity<qor::Blip>(1u, V{1, 2, 3}, std::string("home"), std::uint8_t{1}, std::uint8_t{255},
                                        1.0f, 100.0f, std::uint8_t{0}, std::int16_t{-30}, 0u);
    Expose("b", blip);
    for (std::uint16_t id : {1, 2, 3}) Expose(("p" + std::to_string(id)).c_str(), playertest::Join(id));
    // A live entity that is not a player, for the calls that must refuse one as a target.
    Expose("v", NewVehicle());
    // Drops what the setup queued, so the first Sends() in a test shows the test's own messages
    // alone.
    Sends();
  }
  Bits Route(std::uint8_t color, float scale) const {
    return kindtest::Message(GameMessageId::RouteBlip).Put(blip->GetId()).Put(color).Put(scale);
  }
  Bits Unroute() const { return kindtest::Message(GameMessageId::UnrouteBlip).Put(blip->GetId()); }

  qor::Blip* blip;
};

TEST_F(BlipMembers, MembersInOrder) {
  // Compares the prototype's own names in definition order, so adding, dropping or moving a member
  // changes the string.
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(Object.getPrototypeOf(b)).filter((n) => n !== 'constructor').join(' ')"),
            "destroy routeFor unrouteFor dist distSquared __id dimension getVariable _setVariable __type __typeInt "
            "blipType getPosition setPosition drawDistance shortRange rotation model color alpha name scale");
}

TEST_F(BlipMembers, RouteTargets) {
  enum To { Nobody, All, One, List };
  // Arguments are converted, not refused: colour 300 becomes the byte 44 (300 - 256), '0.5'
  // becomes 0.5 and an undefined scale becomes NaN. Entries that are not entities are skipped, so
  // [p2, 7, 'x'] reaches player 2, and a list with no player left sends nothing. A vehicle throws
  // even after a valid player, and nothing goes out. A wrong argument count returns undefined and
  // sends nothing.
  const struct {
    const char* call;
    const char* result;
    To to;
    Bits message;
    std::vector<std::uint16_t> targets;  // One: the player's id
  } cases[] = {
      {"b.routeFor(null, 5, 1.5)", "undefined", All, Route(5, 1.5f), {}},
      {"b.routeFor([p1, p3], 5, 1)", "undefined", List, Route(5, 1), {1, 3}},
      {"b.routeFor([p2, 7, 'x'], 5, 1)", "undefined", List, Route(5, 1), {2}},
      {"b.routeFor(p2, '3', '0.5')", "undefined", One, Route(3, 0.5f), {2}},
      {"b.routeFor(p2, 300, undefined)", "undefined", One, Route(44, NAN), {2}},
      {"b.routeFor([], 5, 1)", "undefined", Nobody, {}, {}},
      {"b.routeFor([1, 2], 5, 1)", "undefined", Nobody, {}, {}},
      {"b.routeFor(new Array(20).fill(p1), 5, 1)", "undefined", Nobody, {}, {}},
      {"b.routeFor(undefined, 5, 1)", "undefined", Nobody, {}, {}},
      {"b.routeFor('p1', 5, 1)", "undefined", Nobody, {}, {}},
      {"b.routeFor(null, 5)", "undefined", Nobody, {}, {}},
      {"b.routeFor(null, 5, 1, 2)", "undefined", Nobody, {}, {}},
      {"b.routeFor(v, 5, 1)", kExpired, Nobody, {}, {}},
      {"b.routeFor([p1, v], 5, 1)", kExpired, Nobody, {}, {}},
      {"b.routeFor(null, {valueOf() { throw new Error('no'); }}, 1)", "threw Error: no", Nobody, {}, {}},
      {"b.unrouteFor(null)", "undefined", All, Unroute(), {}},
      {"b.unrouteFor([p3, p2])", "undefined", List, Unroute(), {3, 2}},
      {"b.unrouteFor(p1)", "undefined", One, Unroute(), {1}},
      {"b.unrouteFor(null, 1)", "undefined", Nobody, {}, {}},
      {"b.unrouteFor()", "undefined", Nobody, {}, {}},
      {"b.unrouteFor(v)", kExpired, Nobody, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.call), c.result) << c.call;
    // Collecting after every call also empties the queue, so a message cannot be counted against
    // the next case.
    const auto sends = Sends();
    if (c.to == Nobody) {
      EXPECT_TRUE(sends.empty()) << c.call;
      continue;
    }
    // A list must also produce a single send with several targets, not one send per player. The
    // assertion stops the test before sends[0] is read from an empty result.
    ASSERT_EQ(sends.size(), 1u) << c.call;
    EXPECT_EQ(BitsOf(sends[0]), c.message) << c.call;
    EXPECT_EQ(sends[0].priority, MEDIUM_PRIORITY) << c.call;
    EXPECT_EQ(sends[0].reliability, RELIABLE) << c.call;
    switch (c.to) {
      case All:
        EXPECT_TRUE(sends[0].broadcast) << c.call;
        break;
      case One:
        EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], playertest::FakePlayerPeer::AddressOf(c.targets[0])))
            << c.call;
        break;
      // List: the targets must match in the order the script gave them, so [p3, p2] expects 3,
      // then 2.
      default:
        EXPECT_FALSE(sends[0].broadcast) << c.call;
        EXPECT_EQ(sends[0].targets, c.targets) << c.call;
    }
  }
}

TEST_F(BlipMembers, RouteTargetsThatExpireWhileTheCallRuns) {
  // A departed player's object.
  Run("globalThis.gone = p3;");
  // The global `gone` still holds the script object after its player has left, so the call below
  // must notice the stale object itself.
  playertest::Leave(qor::EntityRegistry<qor::Player>::Get().At(3));
  EXPECT_EQ(Eval("b.routeFor(gone, 5, 1)"), kExpired);
  // The colour's valueOf destroys the blip; the scale's makes a listed player leave.
  EXPECT_EQ(Eval("b.routeFor([p1], {valueOf() { b.destroy(); return 5; }}, 1)"), kExpired);
  EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{49}));  // the blip's destruction alone
}

TEST_F(BlipMembers, PropertiesStoreAndTellEveryPlayer) {
  const std::uint16_t id = blip->GetId();
  // Colours are cut to a whole number and wrapped to a byte: 256 gives 0, -1 gives 255 and 3.9
  // gives 3. Unlike routeFor, the colour property refuses the string '3', and a scale of 'x'
  // becomes 0 where routeFor sends NaN. A scale of 0.1 reads back as 0.10000000149011612 because
  // it is held as a float. Refused values send nothing.
  const struct {
    const char* script;
    const char* result;
    std::vector<int> messages;
    Bits message;  // checked when given
  } cases[] = {
      {"b.color = 256; b.color", "0", {91}, kindtest::Message(GameMessageId::SetBlipColor).Put(id).Put<std::uint8_t>(0)},
      {"b.color = -1; b.color", "255", {91}, {}},
      {"b.color = 3.9; b.color", "3", {91}, {}},
      {"b.color = '3'", "threw Error: expected Number", {}, {}},
      {"b.scale = 0.1; b.scale", "0.10000000149011612", {96}, {}},
      {"b.scale = 'x'; b.scale", "0", {96}, kindtest::Message(GameMessageId::SetBlipScale).Put(id).Put(0.0f)},
      {"b.drawDistance = 50; b.drawDistance", "50", {99},
       kindtest::Message(GameMessageId::SetBlipDrawDistance).Put(id).Put(50.0f)},
      {"b.shortRange = true; b.shortRange", "true", {97},
       kindtest::Message(GameMessageId::SetBlipShortRange).Put(id).Bit(true)},
      {"b.shortRange = 1", "threw Error: expected Boolean", {}, {}},
      {"b.name = 'shop'; b.name", "shop", {95}, kindtest::Message(GameMessageId::SetBlipName).Put(id).Put<std::uint16_t>(4).Put<std::uint8_t>('s').Put<std::uint8_t>('h').Put<std::uint8_t>('o').Put<std::uint8_t>('p')},
      {"b.alpha = 100; b.alpha", "100", {94}, kindtest::Message(GameMessageId::SetBlipAlpha).Put(id).Put<std::uint8_t>(100)},
      // The entity rotation changes; the blip's own angle is what reads back.
      {"b.rotation = {x: 0, y: 0, z: 90}; b.rotation", "-30", {44}, {}},
      {"b.blipType + ' ' + b.__type", "blip blip", {}, {}},
      {"b.model = 77; b.blipType", "blip", {18}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
    const auto sends = Sends();
    EXPECT_EQ(MessageIds(sends), c.messages) << c.script;
    // A row without expected bytes has a message of zero bits and is checked by its message ids
    // alone.
    if (c.message.bits != 0 && sends.size() == 1) EXPECT_EQ(BitsOf(sends[0]), c.message) << c.script;
  }
  // A name too long for the 16-bit length is stored whole and sent cut.
  EXPECT_EQ(Eval("b.name = 'n'.repeat(70000); b.name.length"), "70000");
  const auto longName = Sends();
  ASSERT_EQ(longName.size(), 1u);
  // Three bytes of header, two of blip id, two of length, then the 65535 characters that are sent.
  EXPECT_EQ(longName[0].bytes.size(), 3u + 2 + 2 + 65535);
  // The length is stored low byte first. It is capped, not wrapped: 70000 wrapped to 16 bits would
  // read 4464.
  EXPECT_EQ(longName[0].bytes[5] | longName[0].bytes[6] << 8, 65535);
  // The 90 set in the table did reach the entity, although the script property kept reading -30.
  EXPECT_EQ(blip->GetRotation().z, 90.0f);
  Run("b.rotation = 90;");  // not a vector: (0, 0, 0)
  EXPECT_EQ(blip->GetRotation().z, 0.0f);
}

}  // namespace
