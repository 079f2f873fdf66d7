// What a script author meets first, through the shipped bootstrap: every
// kind's `qor.<kind>.new(model, position, options)` and `new qor.<Kind>(...)`
// with the fields read back through the members, the checks that refuse a
// wrong argument with a TypeError naming it (and create nothing), the
// identity of entity objects, variables by value and the checked position
// setter.

#include <string>

#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/world/Blip.h"
#include "server/world/Colshape.h"
#include "server/world/Ped.h"
#include "server/world/TextLabel.h"
#include "server/world/Checkpoint.h"
#include "server/world/Marker.h"

namespace {

using classestest::ScriptClassesTest;

// The tests run script snippets against the `qor` classes and compare the text that `Eval`
// returns, which is either the value or "threw " and the error. `Entities` is read before and
// after a snippet, so a test sees both what the script got and whether the server's registries
// grew. Created entities stay alive from row to row, which is why the tables compare against a
// count taken just before each row and not against a fixed number.
class CreationForms : public ScriptClassesTest {
 protected:
  // Entities of every kind but players, as the registries count them.
  static int Entities() {
    // Every non-player registry is added up, not just the one for the kind under test, so an
    // entity that lands in another kind's registry also changes the total.
    return qor::EntityRegistry<qor::Vehicle>::Get().Count() + qor::EntityRegistry<qor::Object>::Get().Count() +
           qor::EntityRegistry<qor::Pickup>::Get().Count() + qor::EntityRegistry<qor::Blip>::Get().Count() +
           qor::EntityRegistry<qor::Checkpoint>::Get().Count() + qor::EntityRegistry<qor::Marker>::Get().Count() +
           qor::EntityRegistry<qor::Colshape>::Get().Count() + qor::EntityRegistry<qor::TextLabel>::Get().Count() +
           qor::EntityRegistry<qor::DummyEntity>::Get().Count() + qor::EntityRegistry<qor::Ped>::Get().Count();
  }
};

// Each row creates one entity (`e`) and reads its fields back through the members.
TEST_F(CreationForms, EachKindAndFormCreatesWithTheGivenFields) {
  // The rows mix the options form, the `new` form and, for one vehicle, the longer positional
  // form, where 'OLD', 200 and the last 4 come back as number plate, alpha and dimension. A
  // negative hash reads back as unsigned: -1216831023 + 4294967296 = 3078136273. A checkpoint
  // without a direction has its own position as destination, so z is 3. The sphere at (1, 2, 3)
  // with radius 4 contains (1, 2, 6), which is 3 away.
  const struct {
    const char* create;
    // An array literal, to which the loop adds `.join()`. Joining turns null and undefined into
    // empty text and flattens nested arrays, so an empty number plate shows as two commas in a row
    // and a label colour as 255,0,0,255.
    const char* read;
    // Fields that a row leaves out of its options show the defaults here, such as alpha 255,
    // dimension 0 and a checkpoint radius of 1. The variable 2147483653 lies above the signed
    // 32-bit range and is therefore expected back as a bigint.
    const char* expected;
  } cases[] = {
      {"qor.vehicles.new('adder', {x: 1, y: 2, z: 3})",
       "[e.model === qor.joaat('adder'), e.position.x, e.position.y, e.position.z, e.rotation.z, e.numberPlate,"
       " e.alpha, e.locked, e.engine, e.dimension, e.getColor(0), e.getColor(1)]",
       "true,1,2,3,0,,255,false,false,0,0,0"},
      {"qor.vehicles.new(0xB779A091, [1, 2, 3], {heading: 90, numberPlate: 'QOR', alpha: 100, locked: true,"
       " engine: true, color: [5, 6], dimension: 7})",
       "[e.model, e.rotation.z, e.numberPlate, e.alpha, e.locked, e.engine, e.dimension, e.getColor(0), e.getColor(1)]",
       "3078201489,90,QOR,100,true,true,7,5,6"},
      {"new qor.Vehicle(-1216831023, [0, 0, 0], {rotation: {x: 1, y: 2, z: 3}, color: [[255, 0, 0], [0, 0, 255]]})",
       "[e instanceof qor.Vehicle, e.model, e.rotation.x, e.rotation.y,"
       " e.rotation.z, e.getColorRGB(0).join(' '), e.getColorRGB(1).join(' ')]",
       "true,3078136273,1,2,3,255 0 0,0 0 255"},
      {"qor.vehicles.new(0x1234, [1, 2, 3], 0, 'OLD', 200, false, true, 0, 1, 2, 4)",
       "[e.model, e.numberPlate, e.alpha, e.engine, e.dimension]", "4660,OLD,200,true,4"},
      {"qor.objects.new('prop_bench_01a', [1, 2, 3], {rotation: [0, 0, 45], alpha: 128, dimension: 2})",
       "[e.model === qor.joaat('prop_bench_01a'), e.position.z, e.rotation.z, e.alpha, e.dimension]",
       "true,3,45,128,2"},
      {"new qor.Object(7, [1, 2, 3])", "[e.model, e.rotation.z, e.alpha, e.dimension]", "7,0,255,0"},
      {"qor.pickups.new(0x2222, [1, 2, 3], {amount: 50, dimension: 3})",
       "[e.model, e.position.x, e.rotation.z, e.dimension]", "8738,1,0,3"},
      {"qor.pickups.new(0x2222, [1, 2, 3], {amount: 50, rotation: [0, 0, 90]})", "[e.rotation.z, e.dimension]",
       "90,0"},
      {"qor.blips.new(1, [1, 2, 3], {name: 'Home', scale: 0.5, color: 2, alpha: 200, drawDistance: 100,"
       " shortRange: true, dimension: 3})",
       "[e.model, e.name, e.scale, e.color, e.alpha, e.drawDistance, e.shortRange, e.dimension]",
       "1,Home,0.5,2,200,100,true,3"},
      {"new qor.Blip(4, [1, 2, 3])", "[e.model, e.name, e.scale, e.alpha, e.shortRange]", "4,,1,255,false"},
      {"qor.checkpoints.new(1, [1, 2, 3], {radius: 4, direction: [4, 5, 6], color: [1, 2, 3], visible: false,"
       " dimension: 5})",
       "[e.model, e.radius, e.destination.x, e.getColor().join(' '), e.visible, e.dimension]",
       "1,4,4,1 2 3 255,false,5"},
      {"qor.checkpoints.new(2, [1, 2, 3])", "[e.radius, e.destination.z, e.getColor().join(' '), e.visible]",
       "1,3,255 255 255 255,true"},
      {"qor.markers.new(1, [1, 2, 3], {scale: 2, direction: [0, 0, 1], color: [9, 8, 7, 6], visible: false})",
       "[e.model, e.scale, e.direction.z, e.getColor().join(' '), e.visible, e.dimension]", "1,2,1,9 8 7 6,false,0"},
      {"qor.labels.new('Hello', [1, 2, 3], {los: true, font: 4, drawDistance: 50, color: [255, 0, 0, 255],"
       " dimension: 1})",
       "[e.text, e.position.y, e.los, e.font, e.drawDistance, e.color, e.dimension]",
       "Hello,2,true,4,50,255,0,0,255,1"},
      {"qor.dummies.new(5, {variables: {a: 1, b: 'x', big: 2147483653, c: null}, dimension: 2})",
       "[e.dummyType, e.dimension, e.getVariable('a'), e.getVariable('b'), typeof e.getVariable('big'),"
       " e.getVariable('big'), e.getVariable('c')]",
       "5,2,1,x,bigint,2147483653,"},
      {"new qor.DummyEntity(6)", "[e.dummyType, e.dimension, e.getVariable('a')]", "6,0,"},
      {"qor.peds.new('a_m_y_hipster_01', [1, 2, 3], {heading: 45, dimension: 1})",
       "[e.model === qor.joaat('a_m_y_hipster_01'), e.rotation.z, e.dimension]", "true,45,1"},
      {"qor.colshapes.newSphere(1, 2, 3, 4, 6)", "[e.shapeType, e.dimension, e.isPointWithin([1, 2, 6])]",
       "sphere,6,true"},
  };
  for (const auto& c : cases) {
    // Taken anew for each row, since the entities of earlier rows still exist.
    const int before = Entities();
    // Creation and reading happen in one script, with the entity kept in the global `e` that the
    // next row overwrites. If creation throws, the comparison fails with the error text in place
    // of the fields.
    EXPECT_EQ(Eval(std::string("globalThis.e = ") + c.create + "; " + c.read + ".join()"), c.expected) << c.create;
    // Exactly one more: a form that created a second entity along the way would fail here even if
    // its fields were right.
    EXPECT_EQ(Entities(), before + 1) << c.create;
  }
}

// Each row is refused with a TypeError naming the argument, and nothing is created.
TEST_F(CreationForms, WrongArgumentsThrowATypeErrorNamingThemAndCreateNothing) {
  // The middle part shared by all position errors. A row puts the called form in front and the
  // description of the refused value behind it.
  const std::string vector = " must be a vector, {x, y, z} or [x, y, z] of finite numbers, got ";
  // The expected messages also fix how a refused value is described: a string in quotes, an array
  // as "an Array of" its length, another object as "an object", and numbers, booleans and
  // undefined as they print. Several rows sit just past a limit, such as alpha 256 against 255 and
  // the model 2 ** 32 against the largest 32-bit hash 4294967295. The same check names
  // `qor.vehicles.new` or `new qor.Vehicle`, depending on which form was called.
  const struct {
    const char* call;
    // A `std::string`, unlike the call, because some rows are put together at run time from
    // `vector`.
    std::string error;
  } cases[] = {
      {"qor.vehicles.new('adder', 'here')", "qor.vehicles.new: position" + vector + "\"here\""},
      {"qor.vehicles.new('adder')", "qor.vehicles.new: position" + vector + "undefined"},
      {"qor.vehicles.new(true, [0, 0, 0])", "qor.vehicles.new: model must be a model name or hash, got true"},
      {"qor.vehicles.new(2 ** 32, [0, 0, 0])", "qor.vehicles.new: model must be a model name or hash, got 4294967296"},
      {"qor.vehicles.new('adder', [0, 0, 0], {numberPlate: 5})",
       "qor.vehicles.new: options.numberPlate must be a string, got 5"},
      {"qor.vehicles.new('adder', [0, 0, 0], {heding: 5})",
       "qor.vehicles.new: unknown option \"heding\" (the options are heading, rotation, numberPlate, alpha, locked,"
       " engine, color, dimension)"},
      {"qor.vehicles.new('adder', [0, 0, 0], {heading: 1, rotation: [0, 0, 1]})",
       "qor.vehicles.new: give options.heading or options.rotation, not both"},
      {"qor.vehicles.new('adder', [0, 0, 0], {color: [1]})",
       "qor.vehicles.new: options.color must be [primary, secondary] palette colours or [[r, g, b], [r, g, b]], got an "
       "Array of 1"},
      {"qor.vehicles.new('adder', [0, 0, 0], [1])", "qor.vehicles.new: expected (model, position[, options]), got 3 "
                                                    "arguments that are not the native form either"},
      {"qor.vehicles.new(1, 2, 3, 4, 5)", "qor.vehicles.new: expected (model, position[, options]), got 5 arguments "
                                          "that are not the native form either"},
      {"new qor.Vehicle('adder', {x: 1, y: 2})", "new qor.Vehicle: position" + vector + "an object"},
      {"qor.vehicles.new('adder', [0, NaN, 0])", "qor.vehicles.new: position" + vector + "an Array of 3"},
      {"qor.objects.new('bench', [0, 0, 0], {alpha: 256})",
       "qor.objects.new: options.alpha must be an integer from 0 to 255, got 256"},
      {"qor.pickups.new(1, [0, 0, 0], {amount: 1.5})",
       "qor.pickups.new: options.amount must be an integer from -2147483648 to 2147483647, got 1.5"},
      {"qor.blips.new('radar', [0, 0, 0])",
       "qor.blips.new: sprite must be an integer from 0 to 4294967295, got \"radar\""},
      {"qor.checkpoints.new(1, [0, 0, 0], {color: [0, 0, 300]})",
       "qor.checkpoints.new: options.color must be [red, green, blue] or [red, green, blue, alpha] of integers from 0 "
       "to 255, got an Array of 3"},
      {"qor.markers.new(1, [0, 0, 0], {visible: 1})", "qor.markers.new: options.visible must be true or false, got 1"},
      {"qor.labels.new(5, [0, 0, 0])", "qor.labels.new: text must be a string, got 5"},
      {"qor.dummies.new(1, {variables: 5})",
       "qor.dummies.new: variables must be an object of names and values, got 5"},
      {"new qor.DummyEntity('x')",
       "new qor.DummyEntity: dummyType must be an integer from -2147483648 to 2147483647, got \"x\""},
      {"qor.peds.new('x', [0, 0, 0], {dimension: -1})",
       "qor.peds.new: options.dimension must be an integer from 0 to 4294967295, got -1"},
      {"qor.colshapes.newSphere(0, 0, '0', 5)", "qor.colshapes.newSphere: z must be a finite number, got \"0\""},
      {"qor.colshapes.newCircle(0, 0)",
       "qor.colshapes.newCircle: expected (x, y, radius[, dimension]), got 2 arguments"},
      {"qor.colshapes.newCircle(0, 0, 1, 1.5)",
       "qor.colshapes.newCircle: dimension must be an integer from 0 to 4294967295, got 1.5"},
      {"qor.players.new()", "qor.players.new: players are not created by scripts: they join the server"},
      {"new qor.Player()", "new qor.Player: players are not created by scripts: they join the server"},
      {"qor.colshapes.new(0, 0, 0, 1)",
       "qor.colshapes.new: colshapes are made with qor.colshapes.newSphere, newTube, newCircle, newCuboid or "
       "newRectangle"},
      {"new qor.Colshape()",
       "new qor.Colshape: colshapes are made with qor.colshapes.newSphere, newTube, newCircle, newCuboid or "
       "newRectangle"},
  };
  for (const auto& c : cases) {
    const int before = Entities();
    // The whole message is compared, so rewording an error or adding a vehicle option means
    // changing its row here too.
    EXPECT_EQ(Eval(c.call), "threw TypeError: " + c.error) << c.call;
    // A refused call must leave no entity behind, also when the bad value is an option that comes
    // after a valid model and position.
    EXPECT_EQ(Entities(), before) << c.call;
  }
}

TEST_F(CreationForms, EntityObjectsTellTheirIdentityAndWhenTheyAreGone) {
  // Two entities of different kinds, so that destroying the vehicle can be shown to leave the
  // object alone.
  Run("globalThis.v = qor.vehicles.new('adder', [0, 0, 0]); globalThis.o = new qor.Object(7, [0, 0, 0]);");
  // The well-known symbol that Node looks up when it prints a value with `console.log` or
  // `util.inspect`. Calling it directly tests the printed form without capturing output.
  const std::string inspect = "[Symbol.for('nodejs.util.inspect.custom')]()";
  // The ids are read from the scripts rather than written out, so the test does not depend on
  // which ids the registries hand out. `String(v)` and the template literal must agree on the
  // form.
  EXPECT_EQ(Eval("[v.id === v.__id, v.type, String(v), `${o}`, o.type, v.destroyed, v" + inspect + "].join()"),
            "true,vehicle,Vehicle #" + Eval("v.id") + ",Object #" + Eval("o.id") + ",object,false,Vehicle #" +
                Eval("v.id"));
  // The members that are not the kind's own stay off the object itself.
  EXPECT_EQ(Eval("Object.keys(v).length"), "0");
  Run("v.destroy();");
  // After destruction, `destroyed` and the text forms still answer, so a script can test or log an
  // object it kept. They no longer show the id.
  EXPECT_EQ(Eval("[v.destroyed, String(v), v" + inspect + ", o.destroyed].join()"),
            "true,Vehicle (destroyed),Vehicle (destroyed),false");
  // Reading the id, in contrast, throws the expiry error.
  EXPECT_EQ(Eval("v.id"), classestest::kExpired);
}

TEST_F(CreationForms, VariablesAreSetByValueAndThePositionSetterRefusesWhatIsNoVector) {
  Run("globalThis.v = qor.vehicles.new('adder', [1, 2, 3]); globalThis.o = new qor.Object(7, [0, 0, 0]);");
  // One value of each sort. -2147483649 is one below the smallest signed 32-bit integer, so it
  // must come back as a bigint, while 5 stays a number. `setVariables` sets several names in one
  // call, and its 2n stays a bigint although it would fit a number.
  Run("v.setVariable('n', 5); v.setVariable('f', 1.5); v.setVariable('big', -2147483649);"
      "v.setVariable('s', 'text'); v.setVariable('o', {a: [1]}); v.setVariable('e', o); v.setVariable('z', null);"
      "v.setVariables({t: true, u: 2n});");
  // Plain objects are shown as JSON and everything else as its type and text. Null needs its own
  // check because its `typeof` is also "object", and entity objects are left out of the JSON
  // branch so that their text shows which entity came back.
  EXPECT_EQ(Eval("['n', 'f', 'big', 's', 'o', 'e', 'z', 't', 'u'].map((k) => {"
                 "  const x = v.getVariable(k);"
                 "  return typeof x === 'object' && x !== null && !(x instanceof qor.Object) ? JSON.stringify(x)"
                 "    : typeof x + ':' + x; }).join()"),
            "number:5,number:1.5,bigint:-2147483649,string:text,{\"a\":[1]},object:Object #" + Eval("o.id") +
                ",object:null,boolean:true,bigint:2");
  // The setter throws from a plain assignment, and its message starts with the class name because
  // no function was called.
  EXPECT_EQ(Eval("v.position = 'somewhere'"),
            "threw TypeError: Vehicle: position must be a vector, {x, y, z} or [x, y, z] of finite numbers, got "
            "\"somewhere\"");
  // The refused assignment changed none of the coordinates.
  EXPECT_EQ(Eval("[v.position.x, v.position.y, v.position.z].join()"), "1,2,3");
  // An object with x, y and z is accepted as it stands; no vector class is needed.
  Run("v.position = {x: 4, y: 5, z: 6};");
  EXPECT_EQ(Eval("[v.position.x, v.position.y, v.position.z].join()"), "4,5,6");
}

}  // namespace
