// The script entity classes as a server's scripts meet them: the classes on
// `qor` after the shipped bootstrap ran, the tie between a script object and
// its entity, the calling rules of the member kinds, `joaat`, and the value
// conversions every member uses.

#include <cstdio>
#include <functional>
#include <string>

#include "server/scripting/ScriptClasses.h"
#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/scripting/ScriptMembers.h"
#include "server/scripting/ValueConversions.h"

namespace {

using classestest::ScriptClassesTest;
using classestest::kExpired;
using classestest::kCount;
using classestest::V;


using Registration = ScriptClassesTest;

// Each property is boiled down to the type of its value plus a letter for each attribute that is
// set: W for writable, E for enumerable, C for configurable. "functionEC" is thus a function that
// scripts can list but not assign. An accessor would show as "undefined", because its descriptor
// has no value.
TEST_F(Registration, TheClassesAndJoaatAreReadOnlyOnTheModuleObject) {
  EXPECT_EQ(
      Eval(
          "['Entity', 'Player', 'Vehicle', 'Object', 'Pickup', 'Blip', 'Checkpoint', 'Marker', 'Colshape',"
          " 'TextLabel', 'DummyEntity', 'Ped', 'joaat'].map((n) => {"
          "  const d = Object.getOwnPropertyDescriptor(qor, n);"
          "  return typeof d.value + (d.writable ? 'W' : '') + (d.enumerable ? 'E' : '') + (d.configurable ? 'C' : '');"
          "}).join(' ')"),
      "functionEC functionEC functionEC functionEC functionEC functionEC functionEC functionEC functionEC "
      "functionEC functionEC functionEC functionEC");
  // The assignment is ignored without an error, as happens outside strict mode, so the check is
  // that the old class is still there.
  EXPECT_EQ(Eval("{ const before = qor.Vehicle; qor.Vehicle = 5; qor.Vehicle === before }"), "true");
}

// The kinds are called through `nativeClasses` here, which gives the bare class functions. A plain
// call returns undefined and `new` returns an object with no entity behind it.
TEST_F(Registration, EntityHasNoConstructorAndTheKindsCreateNothingYet) {
  EXPECT_EQ(Eval("qor.Entity()"), "threw Error: class_<qor::Entity> has no constructor");
  EXPECT_EQ(Eval("new qor.Entity()"), "threw Error: class_<qor::Entity> has no constructor");
  EXPECT_EQ(Eval("String(nativeClasses.Player())"), "undefined");
  // Neither 'kick' nor 'dist' can be found on such an object, so the native members don't come
  // from the class function's prototype; only objects tied to an entity have them.
  EXPECT_EQ(Eval("{ const empty = new nativeClasses.Player();"
                 "  [Object.keys(empty).length, 'kick' in empty, 'dist' in empty,"
                 "   Object.getPrototypeOf(empty) === nativeClasses.Player.prototype].join() }"),
            "0,false,false,true");
  // The class function's prototype holds only what scripts put there (the bootstrap's members).
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(nativeClasses.Object.prototype).join()"),
            "constructor,position,id,type,destroyed,toString,setVariable,setVariables");
  // The empty objects have no `dist` of their own, so it is borrowed from a live object. The call
  // then fails on its receiver, with the same error as for a destroyed entity.
  Expose("o", NewObject());
  EXPECT_EQ(Eval("o.dist.call(new nativeClasses.Object(), [0, 0, 0])"), kExpired);
  EXPECT_EQ(Eval("o.dist.call(new nativeClasses.Player(), [0, 0, 0])"), kExpired);
}

// The object is created before the refused setup and exposed after it, to show that the refusal
// leaves existing ties and classes alone.
TEST_F(Registration, ASecondSetupIsRefusedAndTheFirstClassesStay) {
  qor::Object* object = NewObject();
  // The error message ends with the isolate's address, so the expected text is built at run time
  // with the same %p format.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(isolate));
  // `kept` is set before the call that throws, so it still holds the first class for the
  // comparison below.
  EXPECT_EQ(Eval("globalThis.kept = qor.Object; __setupQOR()"),
            std::string("threw Error: class_<qor::Entity> is already exist in isolate ") + address);
  Expose("o", object);
  EXPECT_EQ(Eval("[qor.Object === kept, o instanceof qor.Object, o.__id].join()"),
            "true,true," + std::to_string(object->GetId()));
}

// Creating an entity already ties it to its script object, so calling Wrap on it directly is the
// second bind.
TEST_F(Registration, ASecondBindOfAnEntityIsRefused) {
  qor::Object* object = NewObject();
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(object));
  try {
    js::GetEntityClasses()->Wrap(isolate, *object);
    // Reached only if Wrap returns normally, which would mean that one entity had been bound
    // twice.
    ADD_FAILURE() << "bound twice";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("class_<qor::Object> duplicate object ") + address);
  }
  // The first tie has to survive the refused one: the entity still leads to an object that answers
  // with its id.
  Expose("o", object);
  EXPECT_EQ(Eval("o.__id"), std::to_string(object->GetId()));
}

// The kinds don't inherit from Entity in the script's eyes, so `instanceof qor.Entity` is false
// even for a vehicle. A vehicle's object also has no own properties; whatever scripts use on it is
// found along its prototype chain.
TEST_F(Registration, ObjectsAreInstancesOfTheirKindOnly) {
  // Placed at (3, 4, 0) so that the distance to the origin is exactly 5, which the derived object
  // below must report as well.
  Expose("v", NewVehicle(V{3, 4, 0}));
  Expose("p", playertest::Join(2));
  EXPECT_EQ(Eval("[v instanceof qor.Vehicle, v instanceof qor.Entity, p instanceof qor.Player,"
                 " v instanceof qor.Object, Object.getOwnPropertyNames(v).length].join()"),
            "true,false,true,false,0");
  // A script's member on the class function's prototype reaches every object.
  EXPECT_EQ(Eval("qor.Vehicle.prototype.twice = function () { return 2 * this.__id; }; v.twice() === 2 * v.__id"),
            "true");
  // An object whose prototype is a vehicle's object stands for that vehicle.
  EXPECT_EQ(Eval("Object.create(v).dist([0, 0, 0])"), "5");
  // Two steps away from the vehicle's object, so the search for the entity must not stop at the
  // first prototype.
  EXPECT_EQ(Eval("Object.create(Object.create(v)).__id === v.__id"), "true");
  EXPECT_EQ(Eval("delete qor.Vehicle.prototype.twice"), "true");
}

// Every row is a call on a good, a destroyed or a foreign receiver. A wrong argument count and a
// receiver without a live entity give different errors, while getPosition takes whatever count it
// is given and returns undefined.
TEST_F(Registration, MemberCallingRules) {
  qor::Object* object = NewObject();
  Expose("o", object);
  Expose("v", NewVehicle());
  Expose("gone", NewObject());
  // Index 1 is `gone`, the second object created; the vehicle made in between is in another kind's
  // registry. Destroying it after Expose leaves the script holding an object whose entity no
  // longer exists.
  qor::KindRegistry::Of(qor::entity_t::Object).Live()[1]->DestroyEntity();
  // In the last row neither the assignment nor the delete has an effect, because `__id` is a
  // getter on the prototype and not a property of `o` itself.
  const struct {
    const char* script;
    std::string result;
  } cases[] = {
      {"o.dist()", kCount},
      {"o.dist([0, 0, 0], 1)", kCount},
      {"o.getPosition(1, 2, 3)", "undefined"},  // a whole-call method takes any count
      {"gone.dist([0, 0, 0])", kExpired},
      {"gone.__id", kExpired},
      {"o.dist.call({}, [0, 0, 0])", kExpired},
      {"o.dist.call(5, [0, 0, 0])", kExpired},
      {"Object.getPrototypeOf(v).dist.call(o, [0, 0, 0])", "0"},  // a base member takes any kind
      // The engine hands a property's getter a primitive receiver boxed: no entity there either.
      {"Reflect.apply(Object.getOwnPropertyDescriptor(Object.getPrototypeOf(o), '__id').get, 5, [])", kExpired},
      {"o.__id = 99; delete o.__id; o.__id", std::to_string(object->GetId())},
  };
  for (const auto& c : cases) {
    // Keeps whatever the calls print out of the test's own output; the text isn't checked here.
    zavo_test::CaptureStdout out;
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
  }
}

// --- joaat ---

TEST_F(Registration, JoaatHashesNamesAsTheGameDoes) {
  // Letter case and the direction of slashes don't change the hash. A single string ends at its
  // first NUL, so 'abc\0def' hashes like 'abc', but inside an array the NUL counts and 'abc\0'
  // gives another number. A lone argument that isn't a string yields undefined, whereas the same
  // value inside an array throws.
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"qor.joaat('abc')", "3977453403"},
      {"qor.joaat('ABC')", "3977453403"},
      {"qor.joaat('a\\\\b')", "2295900295"},
      {"qor.joaat('a/b')", "2295900295"},
      {"qor.joaat('')", "0"},
      {"qor.joaat('\\u00e9')", "26298542"},
      {"qor.joaat('abc\\0def')", "3977453403"},
      {"String(qor.joaat())", "undefined"},
      {"String(qor.joaat(5))", "undefined"},
      {"JSON.stringify(qor.joaat([]))", "[]"},
      {"JSON.stringify(qor.joaat(['abc', 'a\\\\b', 'abc\\0']))", "[3977453403,2295900295,1024147616]"},
      {"qor.joaat(['a', 5])", "threw Error: expected String"},
  };
  for (const auto& c : cases) {
    zavo_test::CaptureStdout out;
    EXPECT_EQ(Eval(c.call), c.result) << c.call;
  }
}

// --- value conversions ---

// A test native: convert(kind, value) runs one conversion as a member would
// and describes what it gave.
void Convert(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // Going through RunMember makes a refused conversion reach the script as a thrown error, which
  // Eval reports as "threw Error: ...".
  js::RunMember(isolate, [&] {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    const std::string kind = *v8::String::Utf8Value(isolate, info[0]);
    v8::Local<v8::Value> value = info[1];
    std::string text;
    // std::to_string writes six decimals, and the first four characters are kept: 1 becomes
    // "1.000000" and then "1.00". That leaves two decimals only for values from 0 to below 10, as
    // used in the cases.
    auto floats = [](std::initializer_list<float> values) {
      std::string out;
      for (float f : values) out += (out.empty() ? "" : ",") + std::to_string(f).substr(0, 4);
      return out;
    };
    // The kinds are separate tests on exact names, so at most one matches; a misspelt kind gives
    // an empty text instead of an error.
    if (kind == "i32") text = std::to_string(js::ToInt32(value));
    if (kind == "u32") text = std::to_string(js::ToUint32(value));
    if (kind == "u16") text = std::to_string(js::ToUint16(value));
    if (kind == "u8") text = std::to_string(js::ToUint8(value));
    if (kind == "float") text = std::to_string(js::ToFloat(value));
    if (kind == "bool") text = js::ToBool(value) ? "true" : "false";
    if (kind == "text") text = js::ToText(isolate, value);
    if (kind == "vector") {
      const js::Vector v = js::ToVector(isolate, context, value);
      text = floats({v.x, v.y, v.z});
    }
    if (kind == "color") {
      const zavo::rgba_t c = js::ToColor(isolate, context, value);
      text = std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
    }
    // The opacity is cut to three characters, so 0.5 shows as "0.5", and the other three fields
    // are printed as whole numbers.
    if (kind == "overlay") {
      const zavo::headOverlay_t o = js::ToHeadOverlay(isolate, context, value);
      text = std::to_string(o.value) + "," + std::to_string(o.opacity).substr(0, 3) + "," + std::to_string(o.color) +
             "," + std::to_string(o.secondaryColor);
    }
    if (kind == "texts") {
      for (const std::string& t : js::ToTextList(isolate, context, value)) text += "[" + t + "]";
    }
    if (kind == "numbers") {
      for (float f : js::ToNumberList(isolate, context, value)) text += "[" + std::to_string(f).substr(0, 3) + "]";
    }
    // Each player adds "P" and its id. The "list:" prefix goes on last, so an empty list can be
    // told from a conversion that produced nothing.
    if (kind == "players") {
      for (qor::Player* p : js::ToPlayerList(isolate, context, value)) text += "P" + std::to_string(p->GetId());
      text = "list:" + text;
    }
    if (kind == "player") text = "P" + std::to_string(js::ToEntity(js::ScriptClass::Player, value).GetId());
    if (kind == "player?") {
      // Returns a pointer because null is an accepted value here, shown as "none". A vehicle is
      // refused, just as with ToEntity above.
      qor::Entity* p = js::ToOptionalEntity(js::ScriptClass::Player, value);
      text = p ? "P" + std::to_string(p->GetId()) : "none";
    }
    info.GetReturnValue().Set(js::NewString(isolate, text));
  });
}

class Conversions : public ScriptClassesTest {
 protected:
  // Registered in the constructor, so `convert` exists before the body of each test in this
  // fixture runs.
  Conversions() { Global("convert", Convert); }
};

// The integer, text and boolean converters refuse a value of the wrong type, while `float` and
// `vector` turn it into zeros. The cases pin this difference down, since scripts can come to
// depend on either behaviour.
TEST_F(Conversions, EveryConverterAcceptsRefusesAndRoundsAsDocumented) {
  Expose("p1", playertest::Join(1));
  Expose("p2", playertest::Join(2));
  Expose("v", NewVehicle());
  // Exposed while still connected and removed afterwards, so `left` is a script object that has
  // outlived its player.
  qor::Player* leaving = playertest::Join(3);
  Expose("left", leaving);
  playertest::Leave(leaving);
  // Integers drop their fraction and wrap: 300 as u8 is 300 - 256 = 44, and -1 as u16 is 65535. A
  // vector needs 12 bytes of buffer, so one of 8 gives zeros. The colour 4278190335 is 0xFF0000FF,
  // whose outer bytes become r and a. A colour array needs four entries, each converted to a
  // number and wrapped, so 256 gives 0 and '7' gives 7. A player list skips values that aren't
  // objects, but an object that isn't a live player refuses the whole list.
  const struct {
    const char* call;
    std::string result;
    std::string console;
  } cases[] = {
      {"convert('u8', 256)", "0", ""},
      {"convert('u8', -1)", "255", ""},
      {"convert('u8', 3.9)", "3", ""},
      {"convert('u8', 300)", "44", ""},
      {"convert('u8', NaN)", "0", ""},
      {"convert('u8', '5')", "threw Error: expected Number", "Invalid argument: expected Number"},
      {"convert('u16', 65536)", "0", ""},
      {"convert('u16', -1)", "65535", ""},
      {"convert('u32', -1)", "4294967295", ""},
      {"convert('i32', 2147483648)", "-2147483648", ""},
      {"convert('i32', -3.9)", "-3", ""},
      {"convert('i32', Infinity)", "0", ""},
      {"convert('i32', new Number(5))", "threw Error: expected Number", "Invalid argument: expected Number"},
      {"convert('float', 0.1)", "0.100000", ""},
      {"convert('float', '5')", "0.000000", ""},
      {"convert('float', true)", "0.000000", ""},
      {"convert('float', undefined)", "0.000000", ""},
      {"convert('bool', true)", "true", ""},
      {"convert('bool', 1)", "threw Error: expected Boolean", "Invalid argument: expected Boolean"},
      {"convert('bool', 0)", "threw Error: expected Boolean", "Invalid argument: expected Boolean"},
      {"convert('text', 'h\\u00e9')", "h\xC3\xA9", ""},
      {"convert('text', 5)", "threw Error: expected String", "Invalid argument: expected String"},
      {"convert('vector', [1, 2])", "1.00,2.00,0.00", ""},
      {"convert('vector', [1, 2, 3, 4])", "1.00,2.00,3.00", ""},
      {"convert('vector', new ArrayBuffer(8))", "0.00,0.00,0.00", ""},
      {"convert('vector', new Float32Array([1, 2, 3, 4]).buffer)", "1.00,2.00,3.00", ""},
      {"convert('vector', new Float32Array([1, 2, 3]))", "0.00,0.00,0.00", ""},
      {"convert('vector', {x: 1, y: '2'})", "1.00,0.00,0.00", ""},
      {"convert('vector', Object.create({x: 4, y: 5, z: 6}))", "4.00,5.00,6.00", ""},
      {"convert('vector', 5)", "0.00,0.00,0.00", ""},
      {"convert('vector', {get x() { throw new RangeError('no x'); }})", "threw RangeError: no x", ""},
      {"convert('color', [1, 2, 3])", "0,0,0,0", ""},
      {"convert('color', [255, 0, 0, 128])", "255,0,0,128", ""},
      {"convert('color', [256, '7', undefined, {}])", "0,7,0,0", ""},
      {"convert('color', 4278190335)", "255,0,0,255", ""},
      {"convert('color', 'red')", "0,0,0,0", ""},
      {"convert('color', [{valueOf() { throw new Error('no colour'); }}, 0, 0, 0])", "threw Error: no colour", ""},
      {"convert('overlay', [1, 0.5, 2, 3])", "1,0.5,2,3", ""},
      {"convert('overlay', [1])", "threw Error: expected Number", "Invalid argument: expected Number"},
      {"convert('overlay', {})", "threw Error: expected HeadOverlay", ""},
      {"convert('texts', ['a', 'b'])", "[a][b]", ""},
      {"convert('texts', 'a')", "threw Error: expected Array", "Invalid argument: expected Array"},
      {"convert('texts', ['a', 1])", "threw Error: expected String", "Invalid argument: expected String"},
      {"convert('numbers', [1, 'x', 2.5])", "[1.0][0.0][2.5]", ""},
      {"convert('numbers', {})", "threw Error: expected Array", "Invalid argument: expected Array"},
      {"convert('players', [])", "list:", ""},
      {"convert('players', [p1, 5, undefined, p2])", "list:P1P2", ""},
      {"convert('players', [p1, left])", kExpired, ""},
      {"convert('players', [v])", kExpired, ""},
      {"convert('player', 'p1')", "threw Error: expected Object", "Invalid argument: expected Object"},
      {"convert('player', v)", kExpired, ""},
      {"convert('player', p2)", "P2", ""},
      {"convert('player?', null)", "none", ""},
      {"convert('player?', p1)", "P1", ""},
      {"convert('player?', v)", kExpired, ""},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that the text compared below comes from this one call and
    // not from earlier refusals.
    zavo_test::CaptureStdout out;
    EXPECT_EQ(Eval(c.call), c.result) << c.call;
    // An exact comparison, so a converter that prints more than its row allows fails even when its
    // result is right.
    EXPECT_EQ(out.Text(), c.console) << c.call;
  }
}

// JSON.stringify writes such keys in the order they were added, so comparing its text checks the
// order as well as the values.
TEST_F(Conversions, ResultsAreNewObjectsInKeyOrder) {
  // The second vector is the one that comes back as the rotation; its three different numbers
  // would reveal swapped axes.
  qor::Object* object = qor::CreateEntity<qor::Object>(1u, V{}, V{1, 2, 3}, std::uint8_t{255}, 0u);
  Expose("o", object);
  EXPECT_EQ(Eval("JSON.stringify(o.rotation)"), "{\"x\":1,\"y\":2,\"z\":3}");
  // Every read builds another object, so scripts can't compare two rotations by identity.
  EXPECT_EQ(Eval("o.rotation !== o.rotation"), "true");
  // The entity stores 32-bit floats. 0.1 is rounded to the nearest one and comes back as a double
  // with the digits shown, not as 0.1.
  EXPECT_EQ(Eval("o.rotation = [0.1, 0, 0]; o.rotation.x"), "0.10000000149011612");
  // Converted directly from C++ rather than read from an entity; the values 1 to 4 show that w
  // comes last.
  const v8::Local<v8::Object> q = js::QuaternionToScript(isolate, zavo::quat_t{1, 2, 3, 4});
  Expose("q", q);
  EXPECT_EQ(Eval("JSON.stringify(q)"), "{\"x\":1,\"y\":2,\"z\":3,\"w\":4}");
}

}  // namespace
