// The members every entity class shares, as scripts use them through the
// shipped bootstrap: distances, the position through the shared buffer,
// model, dimension, alpha, the dummy type, destroy, and shared and own
// variables with their argument codes; what reaches the clients is checked
// as bytes. Also the writers of script values as wire arguments.

#include <cmath>
#include <cstring>
#include <string>

#include "raknet/BitStream.h"
#include "server/common/ModelHash.h"
#include "server/common/NameHash.h"
#include "server/scripting/ScriptArguments.h"
#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/scripting/ScriptMembers.h"

namespace {

using classestest::ScriptClassesTest;
using classestest::kExpired;
using classestest::V;
using playertest::ByteBuilder;
using playertest::Bytes;
using playertest::Message;
using qor::GameMessageId;


// Views the start of the installed shared buffer as floats, which is where getPosition leaves x, y
// and z. The pointer is fetched anew on each call because __setupAB can install another buffer; a
// stored copy would go on pointing at the old one.
const float* SharedFloats() { return reinterpret_cast<const float*>(qor::ScriptSharedBuffer::Get().data); }

using CommonMembers = ScriptClassesTest;

// Reads the own property names of each prototype. Script engines list string keys in the order
// they were added, so the expected strings pin the order in which members are registered as well
// as their presence.
TEST_F(CommonMembers, EachClassHasItsCommonMembersInOrder) {
  Expose("o", NewObject());
  Expose("k", NewPickup());
  Expose("d", NewDummy());
  Expose("v", NewVehicle());
  Expose("p", playertest::Join(1));
  Run("globalThis.names = (e) => Object.getOwnPropertyNames(Object.getPrototypeOf(e))"
      "  .filter((n) => n !== 'constructor').join(' ');");
  EXPECT_EQ(Eval("names(o)"),
            "destroy dist distSquared __id dimension __type __typeInt getPosition setPosition rotation getVariable "
            "_setVariable model alpha");
  EXPECT_EQ(Eval("names(k)"),
            "destroy dist distSquared __id dimension __type __typeInt getPosition setPosition rotation getVariable "
            "_setVariable model");
  EXPECT_EQ(Eval("names(d)"), "destroy __id dimension getVariable _setVariable __type __typeInt dummyType");
  // `in` walks the whole prototype chain, so this shows that a player has neither member anywhere,
  // own or inherited.
  EXPECT_EQ(Eval("'destroy' in p || 'rotation' in p"), "false");
  EXPECT_EQ(Eval("[o.__type, o.__typeInt, k.__type, k.__typeInt, d.__type, d.__typeInt, v.__type, p.__type].join()"),
            "object,2,pickup,3,dummy,9,vehicle,player");
}

TEST_F(CommonMembers, DistancesAndPositionsFromTheEffectivePosition) {
  Expose("o", NewObject());
  // The new object stands at the origin: [3, 4, 0] gives 9 + 16 = 25 and a root of 5, and {1, 1,
  // 1} gives 3. Arrays and x/y/z objects are both taken as vectors.
  EXPECT_EQ(Eval("o.dist([3, 4, 0]) + ' ' + o.distSquared([3, 4, 0]) + ' ' + o.distSquared({x: 1, y: 1, z: 1})"),
            "5 25 3");
  qor::Vehicle* vehicle = NewVehicle(V{10, 20, 30});
  qor::Player* player = playertest::Join(4);
  player->SetPosition(V{1, 2, 3});
  Expose("p", player);
  Expose("v", vehicle);
  EXPECT_EQ(Eval("p.getPosition(7, 8, 9)"), "undefined");  // a whole call: its arguments are not looked at
  EXPECT_EQ(std::vector<float>(SharedFloats(), SharedFloats() + 3), (std::vector<float>{1, 2, 3}));
  // Once seated, the player reports the vehicle's position (10, 20, 30) instead of the (1, 2, 3)
  // set on the player. Distances follow the same rule, which is why dist to [10, 20, 31] below is
  // 1.
  player->SetVehicleSeat(vehicle, 0, qor::Player::kSeated);
  Run("p.getPosition();");
  EXPECT_EQ(std::vector<float>(SharedFloats(), SharedFloats() + 3), (std::vector<float>{10, 20, 30}));
  EXPECT_EQ(Eval("p.dist([10, 20, 31])"), "1");
  EXPECT_EQ(Eval("JSON.stringify(v.getPositionSlow())"), "{\"x\":10,\"y\":20,\"z\":30}");
  // The bootstrap's `position` reads through getPosition and writes through setPosition.
  EXPECT_EQ(Eval("JSON.stringify(p.position)"), "{\"x\":10,\"y\":20,\"z\":30}");
  // Sends() hands over the recorded messages and empties the record. The result is dropped here so
  // that the count of one below covers the position write alone.
  Sends();
  EXPECT_EQ(Eval("o.position = [1.5, 0, -2]; JSON.stringify(o.position)"), "{\"x\":1.5,\"y\":0,\"z\":-2}");
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  // After the message id come the entity kind (2, object), the 16-bit id, which is 0 for this
  // first object, and the three floats.
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::SetEntityPosition)
                                      .Put<std::uint8_t>(2)
                                      .Put<std::uint16_t>(0)
                                      .Put(1.5f)
                                      .Put(0.0f)
                                      .Put(-2.0f)));
}

// A string is hashed without regard to case and ends at its first NUL, so 'ab\0cd' stores the hash
// of "ab". Anything else goes through the script number conversion and wraps to 32 unsigned bits:
// -1 becomes 4294967295, true becomes 1, and a plain object is NaN and so 0.
TEST_F(CommonMembers, ModelsAreNamesOrNumbers) {
  qor::Object* object = NewObject();
  Expose("o", object);
  const struct {
    const char* value;
    std::uint32_t stored;
  } cases[] = {
      {"'mp_f_freemode_01'", 0x9C9EFFD8u},
      {"123", 123},
      {"-1", 4294967295u},
      {"true", 1},
      {"({})", 0},
      {"'ab\\0cd'", qor::Joaat("ab")},
      {"({valueOf: () => 77})", 77},
      {"'MP_F_FREEMODE_01'", 0x9C9EFFD8u},
  };
  for (const auto& c : cases) {
    // Drops what creation or the previous case sent, otherwise the size check below would count it
    // too.
    Sends();
    EXPECT_EQ(Eval(std::string("o.model = ") + c.value + "; o.model"), std::to_string(c.stored)) << c.value;
    const auto sends = Sends();
    ASSERT_EQ(sends.size(), 1u) << c.value;
    EXPECT_EQ(sends[0].bytes,
              Bytes(Message(GameMessageId::SetEntityModel).Put<std::uint8_t>(2).Put(object->GetId()).Put(c.stored)));
  }
  qor::Player* player = playertest::Join(3);
  Expose("p", player);
  Sends();
  EXPECT_EQ(Eval("p.model = 'mp_f_freemode_01'; p.model"), std::to_string(0x9C9EFFD8u));
  // For a player just the message id is compared, not the bytes as for the object above.
  EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{18}));
}

// Setters with a numeric type refuse a string with an error, a console line and no message, unlike
// model, which accepts many types. Numbers out of range are not refused but wrap to the width of
// the field: alpha 300 becomes 300 - 256 = 44, and dimension -1 becomes 4294967295.
TEST_F(CommonMembers, SettersStoreAndTellTheClients) {
  qor::Object* object = NewObject();
  qor::DummyEntity* dummy = NewDummy();
  Expose("o", object);
  Expose("d", dummy);
  const struct {
    const char* script;
    std::string result;
    std::vector<int> messages;
    std::string console;
  } cases[] = {
      {"o.dimension = 7; o.dimension", "7", {52}, ""},
      {"o.dimension = -1; o.dimension", "4294967295", {52}, ""},
      {"o.dimension = '3'", "threw Error: expected Number", {}, "Invalid argument: expected Number"},
      {"o.alpha = 300; o.alpha", "44", {45}, ""},
      {"o.alpha = 'a'", "threw Error: expected Number", {}, "Invalid argument: expected Number"},
      {"o.rotation = [0, 0, 90]; o.rotation.z", "90", {44}, ""},
      {"d.dummyType = -5; d.dummyType", "-5", {120}, ""},
      {"d.dimension = 2; d.dimension", "2", {52}, ""},
  };
  for (const auto& c : cases) {
    Sends();
    // Made anew for each case, so the text compared below holds the console output of this one
    // script. An empty expectation therefore also proves that a valid setter prints nothing.
    zavo_test::CaptureStdout out;
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
    EXPECT_EQ(MessageIds(Sends()), c.messages) << c.script;
    EXPECT_EQ(out.Text(), c.console) << c.script;
  }
  // The entity keeps the type unsigned, as 4294967291, while the script getter above reads the
  // same bits back as -5. Both views have to be kept when either side changes.
  EXPECT_EQ(dummy->GetDummyType(), static_cast<std::uint32_t>(-5));
}

TEST_F(CommonMembers, DestroyReleasesTheEntityOnce) {
  qor::Object* object = NewObject();
  // The id is copied before the script destroys the entity, since `object` must not be
  // dereferenced afterwards.
  const std::uint16_t id = object->GetId();
  Expose("o", object);
  Sends();
  EXPECT_EQ(Eval("o.destroy()"), "undefined");
  EXPECT_EQ(Sends()[0].bytes, Bytes(Message(GameMessageId::DestroyEntity).Put<std::uint8_t>(2).Put(id)));
  EXPECT_EQ(qor::KindRegistry::Of(qor::entity_t::Object).At(id), nullptr);
  // The script object outlives its entity. A second destroy and a read of __id both end in the
  // expired error, and neither sends a message, as the empty record below shows.
  EXPECT_EQ(Eval("o.destroy()"), kExpired);
  EXPECT_EQ(Eval("o.__id"), kExpired);
  EXPECT_TRUE(Sends().empty());
  // The next object takes the memory and gets an object of its own.
  Expose("n", NewObject());
  // The freed id is handed out again at once, so an id alone cannot tell the old entity from the
  // new one. The two script objects must stay distinct, or an old reference would start to act on
  // the new entity.
  EXPECT_EQ(Eval("n !== o && n.__id === " + std::to_string(id)), "true");
}

// --- variables ---

class Variables : public ScriptClassesTest {
 protected:
  // Clears the creation message, so each test starts with an empty record and can compare the
  // messages of its own calls exactly.
  Variables() {
    object = NewObject();
    Expose("o", object);
    Sends();
  }
  // Looks past the script layer at the cell held by the entity, so storing and reading back can be
  // checked apart from each other.
  const zavo::arg_t& Stored(const char* key) { return object->GetVariable(qor::NameHash(key)); }

  qor::Object* object;
};

// Turns a cell into text that names its tag as well as its content, so Int32 3 and Float 3 cannot
// pass for each other. Strings include their length, which makes an embedded NUL visible.
std::string Describe(const zavo::arg_t& cell) {
  switch (cell.Type()) {
    case zavo::arg_type::Int32:
      return "Int32 " + std::to_string(cell.AsInt32());
    case zavo::arg_type::Int64:
      return "Int64 " + std::to_string(cell.AsInt64());
    case zavo::arg_type::Float:
      return "Float " + std::to_string(cell.AsFloat());
    case zavo::arg_type::String:
      return "String " + std::to_string(cell.length) + " " + std::string(cell.View());
    case zavo::arg_type::Object:
      return "Object " + std::string(cell.View());
    case zavo::arg_type::BinBuffer:
      return "BinBuffer " + std::to_string(cell.length);
    case zavo::arg_type::Boolean:
      return cell.AsBool() ? "Boolean true" : "Boolean false";
    case zavo::arg_type::Vector: {
      float x, y, z;
      cell.GetVector(x, y, z);
      // Three characters are enough for small non-negative components: 1.000000 becomes "1.0". A
      // value such as 10 or -1 would lose its fraction here.
      return "Vector " + std::to_string(x).substr(0, 3) + " " + std::to_string(y).substr(0, 3) + " " +
             std::to_string(z).substr(0, 3);
    }
    case zavo::arg_type::Entity:
      return "Entity " + std::to_string(cell.EntityKind()) + " " + std::to_string(cell.EntityId());
    case zavo::arg_type::Null:
      return "Null";
    default:
      return "tag " + std::to_string(static_cast<int>(cell.Type()));
  }
}

TEST_F(Variables, CodesTurnScriptValuesIntoCellsAndBack) {
  const struct {
    const char* value;
    int code;
    // A std::string rather than a C string, because one expectation contains a NUL: the full three
    // characters of 'a\0b' are stored, although reading it back in script gives just "a". The
    // explicit length of 12 keeps the part after the NUL.
    std::string cell;
    std::string readBack;
  } cases[] = {
      {"3", 15, "Int32 3", "3"},
      {"3.5", 15, "Float 3.500000", "3.5"},
      {"'3'", 15, "Int32 0", "0"},
      {"2147483648", 15, "Float 2147483648.000000", "2147483648"},
      {"-0", 15, "Float -0.000000", "0"},
      {"3", 271, "Int32 3", "3"},  // the code's low byte counts
      {"70000", 0, "Entity 0 4464", "undefined"},
      {"5", 16, "Int32 0", "0"},
      {"5n", 16, "Int64 5", "5n"},
      {"-1n", 16, "Int64 -1", "-1n"},
      {"2n ** 64n + 3n", 16, "Int64 3", "3n"},
      {"0", 17, "Boolean false", "false"},
      {"'x'", 17, "Boolean true", "true"},
      {"'a\\0b'", 19, std::string("String 3 a\0b", 12), "a"},
      {"12", 19, "String 2 12", "12"},
      {"({a: [1]})", 20, "Object {\"a\":[1]}", "{\"a\":[1]}"},
      {"[1, 'x']", 20, "Object [1,\"x\"]", "[1,\"x\"]"},
      {"(() => { const c = {}; c.c = c; return c; })()", 20, "Null", "null"},
      {"() => 1", 20, "Null", "null"},
      {"new Uint8Array([1, 2, 3]).buffer", 24, "BinBuffer 3", "ArrayBuffer 3"},
      {"new ArrayBuffer(0)", 24, "Null", "null"},
      {"'abc'", 24, "Null", "null"},
      {"[1, 2, 3]", 25, "Vector 1.0 2.0 3.0", "{\"x\":1,\"y\":2,\"z\":3}"},
      {"1", 18, "Null", "null"},
      {"1", 26, "Null", "null"},
      {"1", 12, "Null", "null"},
  };
  // JSON.stringify throws on a bigint and shows an ArrayBuffer as {}, so both get a branch of
  // their own before the general object case. Null is excluded there and printed by String.
  Run("globalThis.show = (v) => v instanceof ArrayBuffer ? 'ArrayBuffer ' + v.byteLength :"
      "  typeof v === 'bigint' ? v + 'n' : typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v);");
  for (const auto& c : cases) {
    const std::string set = std::string("o._setVariable('k', ") + c.value + ", " + std::to_string(c.code) + ")";
    EXPECT_EQ(Eval(set), "undefined") << set;
    EXPECT_EQ(Describe(Stored("k")), std::string(c.cell.data(), c.cell.size())) << set;
    EXPECT_EQ(Eval("show(o.getVariable('k'))"), c.readBack) << set;
    // A value that ended up as Null is still stored and announced, so the clients get one message
    // in each of these cases.
    EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{54})) << set;
  }
}

TEST_F(Variables, FormsOfTheSetter) {
  // Builds the expected bytes: kind 2, the object's id, then for each pair the key's hash and the
  // encoded value. A value begins with its code, such as 0x0F with four little-endian bytes or
  // 0x13 with a two-byte length before the text. With no pairs only the header remains.
  const auto message = [&](std::initializer_list<std::pair<const char*, Bytes>> pairs) {
    ByteBuilder b = Message(GameMessageId::SetEntitySharedData);
    b.Put<std::uint8_t>(2).Put(object->GetId());
    for (const auto& [key, value] : pairs) b.Put(qor::NameHash(key)).Append(value);
    return Bytes(b);
  };
  struct Case {
    const char* call;
    std::vector<Bytes> sent;
  };
  // The two forms order their parts differently: the single form is key, value, code, while the
  // array is a flat run of key, code, value. An array without a complete triple still sends a
  // message holding the header alone. Any other argument count or shape tried here is ignored
  // without an error or a message.
  const Case cases[] = {
      {"o._setVariable('a', 7, 15)", {message({{"a", {0x0F, 7, 0, 0, 0}}})}},
      {"o._setVariable(['a', 15, 7, 'b', 19, 'hi'])",
       {message({{"a", {0x0F, 7, 0, 0, 0}}, {"b", {0x13, 2, 0, 'h', 'i'}}})}},
      {"o._setVariable(['a', 17, true])", {message({{"a", {0x11, 1}}})}},
      {"o._setVariable([])", {message({})}},
      // A trailing incomplete triple is left out.
      {"o._setVariable(['a', 15, 7, 'c'])", {message({{"a", {0x0F, 7, 0, 0, 0}}})}},
      {"o._setVariable(['c', 0])", {message({})}},
      {"o._setVariable('a', 7)", {}},
      {"o._setVariable('a', 7, 15, 1)", {}},
      {"o._setVariable({})", {}},
      {"o._setVariable()", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.call), "undefined") << c.call;
    std::vector<Bytes> sent;
    for (const nettest::Sent& s : Sends()) sent.push_back(s.bytes);
    EXPECT_EQ(sent, c.sent) << c.call;
  }
  // "c" appears above only in incomplete triples, so it must not have been stored either.
  EXPECT_FALSE(object->HasVariable(qor::NameHash("c")));
}

// A string key is hashed up to its first NUL, so 'x\0y' and 'x' are the same key. A bigint is
// taken as the 64-bit hash itself, which makes -1n the key with all bits set. Other types, such as
// the number 5 or an object, fall to key 0.
TEST_F(Variables, KeysAreNamesOrHashes) {
  Run("o._setVariable(qor.util.xxhash64('abc'), 1, 15);"
      "o._setVariable(-1n, 2, 15);"
      "o._setVariable(5, 3, 15);"
      "o._setVariable('x\\0y', 4, 15);");
  EXPECT_EQ(Describe(Stored("abc")), "Int32 1");
  EXPECT_EQ(Describe(object->GetVariable(0xFFFFFFFFFFFFFFFFull)), "Int32 2");
  EXPECT_EQ(Describe(object->GetVariable(0)), "Int32 3");
  EXPECT_EQ(Describe(Stored("x")), "Int32 4");
  // The {} lookup finds the 3 that was stored under the number 5, since both become key 0.
  EXPECT_EQ(Eval("[o.getVariable('abc'), o.getVariable(-1n), o.getVariable({}), o.getVariable('x')].join()"),
            "1,2,3,4");
  // A key that was never set reads as null, while a wrong number of arguments gives undefined.
  // String is mapped first because join would turn both into empty text.
  EXPECT_EQ(Eval("[o.getVariable('never'), o.getVariable(), o.getVariable('abc', 1)].map(String).join()"),
            "null,undefined,undefined");
}

// The cell holds just a kind and an id (code 1 is the vehicle kind) and is resolved when read,
// yielding the very same script object while the entity lives.
TEST_F(Variables, EntityValuesReadAsTheirObjectsWhileTheyLive) {
  qor::Vehicle* vehicle = NewVehicle();
  qor::Player* player = playertest::Join(5);
  Expose("v", vehicle);
  Expose("p", player);
  Run("globalThis.vid = v.__id; o._setVariable('car', vid, 1); p._setOwnVariable('car', vid, 1);");
  EXPECT_EQ(Eval("o.getVariable('car') === v && p.getOwnVariable('car') === v"), "true");
  vehicle->DestroyEntity();
  // After the destruction the two getters differ: the shared one gives undefined and the own one
  // null. Scripts can see this difference.
  EXPECT_EQ(Eval("String(o.getVariable('car')) + ' ' + String(p.getOwnVariable('car'))"), "undefined null");
}

// Own variables use the same message id and layout as shared ones, with kind 0 and the player's id
// 6 in the header. What sets them apart is the recipient, so the address is checked along with the
// bytes. The trailing 'c' is an incomplete triple and is dropped.
TEST_F(Variables, OwnVariablesGoToThePlayerAlone) {
  qor::Player* player = playertest::Join(6);
  Expose("p", player);
  Sends();
  Run("p._setOwnVariable(['a', 15, 1, 'b', 19, 'x', 'c']);");
  auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], playertest::FakePlayerPeer::AddressOf(6)));
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::SetEntitySharedData)
                                      .Put<std::uint8_t>(0)
                                      .Put<std::uint16_t>(6)
                                      .Put(qor::NameHash("a"))
                                      .Raw({0x0F, 1, 0, 0, 0})
                                      .Put(qor::NameHash("b"))
                                      .Raw({0x13, 1, 0, 'x'})));
  EXPECT_EQ(Describe(player->GetOwnVariable(qor::NameHash("a"))), "Int32 1");
  EXPECT_EQ(Describe(player->GetOwnVariable(qor::NameHash("b"))), "String 1 x");
  // Own and shared variables are separate stores: 'c' is 2.5 in one and null in the other.
  EXPECT_EQ(Eval("p._setOwnVariable('c', 2.5, 15); p.getOwnVariable('c') + ' ' + p.getVariable('c')"), "2.5 null");
  sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_TRUE(playertest::IsToAddressOnly(sends[0], playertest::FakePlayerPeer::AddressOf(6)));
}

// A conversion that fails or runs script code ends the call before anything
// is stored or sent, and an entity destroyed meanwhile is not used.
TEST_F(Variables, ConversionsThatThrowOrDestroyChangeNothing) {
  // The array cases matter most: 'k' comes first and is valid, yet it must not be stored when 'k2'
  // throws, so all triples have to be converted before the first one is written. Binary values
  // stop at 65535 bytes, the largest length a two-byte field can hold.
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"o._setVariable('k', Symbol('s'), 19)", "threw TypeError: Cannot convert a Symbol value to a string"},
      {"o._setVariable('k', null, 20)", "threw TypeError: Cannot convert undefined or null to object"},
      {"o._setVariable('k', {valueOf() { throw new Error('no id'); }}, 3)", "threw Error: no id"},
      {"o._setVariable('k', 1, {valueOf() { throw new Error('no code'); }})", "threw Error: no code"},
      {"o._setVariable(['k', 15, 1, 'k2', 19, Symbol()])",
       "threw TypeError: Cannot convert a Symbol value to a string"},
      {"o._setVariable('k', new ArrayBuffer(65536), 24)", "threw Error: binary value longer than 65535 bytes"},
      {"o._setVariable(['k', 24, new ArrayBuffer(65537)])", "threw Error: binary value longer than 65535 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.call), c.result) << c.call;
    EXPECT_TRUE(Sends().empty()) << c.call;
    EXPECT_FALSE(object->HasVariable(qor::NameHash("k"))) << c.call;
  }
  // The largest permitted size is accepted and read back whole, so the limit refuses from 65536
  // on.
  EXPECT_EQ(Eval("o._setVariable('k', new ArrayBuffer(65535), 24); o.getVariable('k').byteLength"), "65535");
  // Here the conversion itself succeeds and returns a usable value, but the script code it runs
  // has destroyed the receiver. The entity must be looked up again after the last conversion,
  // before it is touched.
  const struct {
    const char* call;
  } destroying[] = {
      {"o.setPosition({get x() { o.destroy(); return 1; }})"},
      {"o.model = {valueOf() { o.destroy(); return 5; }}"},
      {"o._setVariable('k', {toString() { o.destroy(); return 'x'; }}, 19)"},
      {"o._setVariable(['k', 19, {toString() { o.destroy(); return 'x'; }}])"},
  };
  for (const auto& c : destroying) {
    // Each case destroys its object, so the next one needs a new receiver. Reusing the old one
    // would expire at once and prove nothing about destruction during conversion.
    Expose("o", NewObject());
    Sends();
    EXPECT_EQ(Eval(c.call), kExpired) << c.call;
    EXPECT_EQ(MessageIds(Sends()), (std::vector<int>{49})) << c.call;  // only the destruction
  }
}

// A member with an entity argument: the entity is found again after a later
// argument's conversion ran script code.
int g_pairs = 0;
void Pair(qor::Entity&, qor::Vehicle&, const js::Vector&) { ++g_pairs; }

int g_groups = 0;
void Group(qor::Entity&, const std::vector<qor::Player*>&, const js::Vector&) { ++g_groups; }
// Called from a getter to make player 1 leave in the middle of an argument conversion.
void LeaveFirst(const v8::FunctionCallbackInfo<v8::Value>&) {
  playertest::Leave(qor::EntityRegistry<qor::Player>::Get().At(1));
}

TEST_F(Variables, EntityArgumentsDestroyedDuringConversionExpire) {
  // The first parameter of Group is the receiver, which is why the script uses group.call(o, ...).
  Global("group", js::Method<&Group>);
  Global("leaveFirst", LeaveFirst);
  Expose("p1", playertest::Join(1));
  Expose("p2", playertest::Join(2));
  g_groups = 0;
  EXPECT_EQ(Eval("group.call(o, [p1, p2], [0, 0, 0])"), "undefined");
  // The list of players is given before the vector, whose x getter then removes player 1. Without
  // a second lookup Group would receive a pointer to a player who has left.
  EXPECT_EQ(Eval("group.call(o, [p1, p2], {get x() { leaveFirst(); return 0; }})"), kExpired);
  // Only the first call reached Group; the expired one stopped before the body.
  EXPECT_EQ(g_groups, 1);

  Global("pair", js::Method<&Pair>);
  Expose("v", NewVehicle());
  g_pairs = 0;
  EXPECT_EQ(Eval("pair.call(o, v, [0, 0, 0])"), "undefined");
  EXPECT_EQ(Eval("pair.call(o, v, {get x() { v.destroy(); return 0; }})"), kExpired);
  // Passing an object where a vehicle is expected gives the same expired error, although nothing
  // was destroyed.
  EXPECT_EQ(Eval("pair.call(o, o, [0, 0, 0])"), kExpired);
  EXPECT_EQ(g_pairs, 1);
}

// --- script values as wire arguments ---

std::string Hex(const RakNet::BitStream& out) {
  std::string text;
  char byte[4];
  for (unsigned i = 0; i < out.GetNumberOfBytesUsed(); ++i) {
    std::snprintf(byte, sizeof byte, "%02X", out.GetData()[i]);
    text += (text.empty() ? "" : " ") + std::string(byte);
  }
  return text;
}

// writeScript(value, code): the wire form of one value, as hex.
void WriteScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // RunMember turns a C++ exception thrown inside into a script error, which is how the "threw
  // Error" expectations below come about.
  js::RunMember(isolate, [&] {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RakNet::BitStream out;
    // FromJust aborts the process if the conversion of the code failed, so callers must pass a
    // plain number as the second argument.
    qor::WriteScriptArgument(isolate, context, info[0],
                             static_cast<std::uint8_t>(info[1]->Uint32Value(context).FromJust()), out);
    info.GetReturnValue().Set(js::NewString(isolate, Hex(out)));
  });
}

// writeShared(...values): the arguments of the event call in the shared buffer, as hex.
void WriteShared(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    // Take() copies the call out of the shared buffer and reports whether it fits there. It has to
    // run before the arguments are written, because converting them may run script code that
    // overwrites or replaces the buffer.
    qor::SharedBufferCall call;
    if (!call.Take()) throw std::runtime_error("no call");
    RakNet::BitStream out;
    qor::WriteSharedBufferArguments(out, info, isolate->GetCurrentContext(), call, 0);
    info.GetReturnValue().Set(js::NewString(isolate, Hex(out) + " hash " + std::to_string(call.Hash())));
  });
}

class WireArguments : public ScriptClassesTest {
 protected:
  // The installed buffer is saved before the body replaces it through __setupAB, and the
  // destructor puts it back, so later tests do not use a buffer belonging to this one.
  WireArguments() : kept_(qor::ScriptSharedBuffer::Get()) {
    Global("writeScript", WriteScript);
    Global("writeShared", WriteShared);
    Run("globalThis.buf = new ArrayBuffer(256); __setupAB(buf);");
  }
  ~WireArguments() override { qor::ScriptSharedBuffer::Get() = kept_; }

 private:
  qor::ScriptSharedBuffer kept_;
};

// Code 25 takes an index counted in floats: the values sit at byte 16, and 16 / 4 = 4. An id of
// 70000 is 0x11170, whose low 16 bits are written as 70 11. Unlike a stored variable, a plain 5
// under code 16 becomes Null (1A) on the wire, and a string ends at its NUL. The text 'undefined'
// is valid JSON and stays, whereas a toJSON that returns undefined gives Null.
TEST_F(WireArguments, ValuesAreWrittenAsTheirCodesSay) {
  Run("new Float32Array(buf, 16, 3).set([1, 2, 3]);");
  const struct {
    const char* value;
    int code;
    std::string hex;
  } cases[] = {
      {"7", 1, "01 07 00"},
      {"70000", 0, "00 70 11"},
      {"3", 15, "0F 03 00 00 00"},
      {"3.5", 15, "12 00 00 60 40"},
      {"'x'", 15, "0F 00 00 00 00"},
      {"5n", 16, "10 05 00 00 00 00 00 00 00"},
      {"5", 16, "1A"},
      {"'yes'", 17, "11 01"},
      {"''", 17, "11 00"},
      {"'a\\0b'", 19, "13 01 00 61"},
      {"({a: 1})", 20, "14 07 00 7B 22 61 22 3A 31 7D"},
      {"(() => { const c = []; c.push(c); return c; })()", 20, "1A"},
      {"({toJSON() {}})", 20, "1A"},
      {"'undefined'", 20, "14 0B 00 22 75 6E 64 65 66 69 6E 65 64 22"},
      {"new Uint8Array([9, 8]).buffer", 24, "18 02 00 09 08"},
      {"new ArrayBuffer(0)", 24, "1A"},
      {"new Uint8Array(2)", 24, "1A"},
      {"4", 25, "19 00 00 80 3F 00 00 00 40 00 00 40 40"},
      {"1000000", 25, "19 00 00 00 00 00 00 00 00 00 00 00 00"},  // outside the buffer: nothing read
      {"1", 18, "1A"},
      {"1", 11, "1A"},
      {"1", 26, "1A"},
      {"new ArrayBuffer(65536)", 24, "threw Error: binary value longer than 65535 bytes"},
      {"Symbol()", 19, "threw TypeError: Cannot convert a Symbol value to a string"},
  };
  for (const auto& c : cases) {
    const std::string call = std::string("writeScript(") + c.value + ", " + std::to_string(c.code) + ")";
    EXPECT_EQ(Eval(call), c.hex) << call;
  }
  // Texts are cut on a character boundary; JSON that would be cut is Null.
  EXPECT_EQ(Eval("writeScript('a'.repeat(65534) + '\\u00e9', 19).slice(0, 8)"), "13 FE FF");
  // The last character takes two bytes in UTF-8, and 65534 + 2 exceeds 65535, so it is dropped
  // whole and the length is 0xFFFE. The hex text is then 8 characters for the code and length plus
  // 3 for each remaining byte.
  EXPECT_EQ(Eval("writeScript('a'.repeat(65534) + '\\u00e9', 19).length"), std::to_string(8 + 3 * 65534));
  EXPECT_EQ(Eval("writeScript(['a'.repeat(70000)], 20)"), "1A");
}

TEST_F(WireArguments, EventCallsAreCopiedBeforeAnyValueIsConverted) {
  // Hash 0x0102, two arguments: a text and an Int32 42 from its slot.
  Run("globalThis.setCall = (b) => { const v = new DataView(b); v.setUint32(0, 0x0102, true); v.setInt32(8, 2, true);"
      "  v.setUint8(12, 19); v.setUint8(13, 15); v.setInt32(32, 42, true); };"
      "setCall(buf);");
  // The text comes from the call's first argument, but the Int32 comes from the buffer: 42 is 2A,
  // and 'ignored' has no effect. The hash 0x0102 prints as 258.
  EXPECT_EQ(Eval("writeShared('hi', 'ignored')"), "13 02 00 68 69 0F 2A 00 00 00 hash 258");
  // A toString that rewrites the buffer and installs another one changes nothing of this call.
  EXPECT_EQ(
      Eval("writeShared({toString() { new Uint8Array(buf).fill(0xFF); __setupAB(new ArrayBuffer(64)); return 's'; }})"),
      "13 01 00 73 0F 2A 00 00 00 hash 258");
  // Calls that do not fit the installed buffer are refused.
  Run("globalThis.small = new ArrayBuffer(40); __setupAB(small); setCall(small);");
  // The writes of setCall end at byte 36, so they succeed in the 40-byte buffer, and the error
  // comes from Take() refusing the call.
  EXPECT_EQ(Eval("writeShared('hi')"), "threw Error: no call");
}

TEST_F(WireArguments, CellsWithoutAScriptFormGiveUndefinedAndBadJsonNull) {
  zavo::arg_t odd;
  odd.SetInt32(1);
  // The tag is overwritten by hand, because these values have no setter in use here. A reader must
  // handle an unknown tag without touching the payload as if it were a known type.
  odd.type = static_cast<zavo::arg_type>(7);
  EXPECT_TRUE(qor::ArgumentToScriptValue(isolate, context, odd)->IsUndefined());
  odd.type = static_cast<zavo::arg_type>(11);
  EXPECT_TRUE(qor::ArgumentToScriptValue(isolate, context, odd)->IsUndefined());
  zavo::arg_t json;
  // Text that does not parse gives null instead of passing the parser's exception on to the
  // caller.
  json.SetObject("{not json");
  EXPECT_TRUE(qor::ArgumentToScriptValue(isolate, context, json)->IsNull());
  zavo::arg_t entity;
  entity.SetEntity(11, 0);
  EXPECT_TRUE(qor::ArgumentToScriptValue(isolate, context, entity)->IsUndefined());
  // The extra flag turns an entity that cannot be found into null instead of undefined, the same
  // difference as between getOwnVariable and getVariable.
  EXPECT_TRUE(qor::ArgumentToScriptValue(isolate, context, entity, true)->IsNull());
  EXPECT_EQ(Eval("1 + 1"), "2");  // nothing left pending
}

}  // namespace
