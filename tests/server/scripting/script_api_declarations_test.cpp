// The editors' declarations (types/index.d.ts) against the live API: every
// member they declare for an entity kind, a collection, `qor.events` or
// `qor.world` exists at run time, and every member a script can reach there
// (all but the bootstrap's underscore members) is declared.

#include <fstream>
#include <iterator>
#include <string>

#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/world/Blip.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/Marker.h"
#include "server/world/Ped.h"
#include "server/world/TextLabel.h"

namespace {

using classestest::ScriptClassesTest;

// The members of each interface of the declarations (those it inherits
// included): `name`, `readonly name`, `name?` and `'name'`, one per line.
constexpr char kParser[] = R"JS(
globalThis.declared = (() => {
  const blocks = {};
  const re = /\n  interface (\w+)(?:<[^>]*>)?(?: extends ([^{]+))? \{\n([\s\S]*?)\n  \}/g;
  for (let m; (m = re.exec(declarations));) {
    const names = new Set();
    for (const line of m[3].split('\n')) {
      const member = /^    (?:readonly )?'?([A-Za-z_$][\w$]*)'?(\?)?[(:<]/.exec(line);
      if (member) names.add(member[1] + (member[2] || ''));
    }
    blocks[m[1]] = { names, bases: m[2] ? m[2].split(',').map((b) => b.trim().replace(/<.*$/, '')) : [] };
  }
  const resolve = (name) => {
    const block = blocks[name];
    if (!block) throw new Error('no interface ' + name);
    const all = new Set(block.names);
    for (const base of block.bases) for (const n of resolve(base)) all.add(n);
    return all;
  };
  return resolve;
})();
// What a script reaches on `value` (own members and those of its prototypes
// up to Object.prototype), without the underscore members and array indices.
globalThis.reachable = (value) => {
  const names = new Set();
  for (let o = value; o && o !== Object.prototype; o = Object.getPrototypeOf(o))
    for (const n of Object.getOwnPropertyNames(o))
      if (n !== 'constructor' && !n.startsWith('_') && !/^\d+$/.test(n)) names.add(n);
  return names;
};
// "missing: ..." for declared members that are not there (optional ones may be
// absent), "undeclared: ..." for the others; empty when both agree.
globalThis.compare = (name, value) => {
  const want = declared(name);
  const have = reachable(value);
  const missing = [...want].filter((n) => !n.endsWith('?') && !have.has(n));
  const undeclared = [...have].filter((n) => !want.has(n) && !want.has(n + '?'));
  return (missing.length ? 'missing: ' + missing.join(' ') + ' ' : '') +
         (undeclared.length ? 'undeclared: ' + undeclared.join(' ') : '');
};
)JS";

// The text of the declarations is parsed by a script inside the same isolate, which then compares
// the names it found with those on live objects. Both directions are checked, so a member added to
// the API without a declaration fails here just as a declaration without a member does.
TEST_F(ScriptClassesTest, TheDeclarationsListExactlyTheMembersScriptsReach) {
  // Binary mode keeps the bytes as they are. The parser's pattern wants a bare line feed after
  // each opening brace, so the declarations have to keep that line ending to be found.
  std::ifstream in(ZAVO_SOURCE_DIR "/types/index.d.ts", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that can't be opened also reads as empty text; stopping here avoids a "no interface"
  // error for every kind.
  ASSERT_FALSE(text.empty());
  // Has to come before the parser runs, since that reads this global once, while it builds its
  // table of interfaces.
  Expose("declarations", js::NewString(isolate, text));
  Run(kParser);
  // The player joins from C++, unlike the other kinds, and must be exposed before the next script
  // puts it into `made`.
  Expose("player", playertest::Join(2));
  // The keys are the interface names of the declarations, so one string picks both the interface
  // and the live object to hold against it.
  Run("globalThis.made = {"
      "  Vehicle: qor.vehicles.new('adder', [0, 0, 0]), Object: qor.objects.new(1, [0, 0, 0]),"
      "  Pickup: qor.pickups.new(1, [0, 0, 0]), Blip: qor.blips.new(1, [0, 0, 0]),"
      "  Checkpoint: qor.checkpoints.new(1, [0, 0, 0]), Marker: qor.markers.new(1, [0, 0, 0]),"
      "  Colshape: qor.colshapes.newSphere(0, 0, 0, 1), TextLabel: qor.labels.new('x', [0, 0, 0]),"
      "  DummyEntity: qor.dummies.new(1), Ped: qor.peds.new(1, [0, 0, 0]), Player: player };");
  for (const char* kind :
       {"Player", "Vehicle", "Object", "Pickup", "Blip", "Checkpoint", "Marker", "Colshape", "TextLabel",
        "DummyEntity", "Ped"}) {
    // A mismatch reads like "missing: foo undeclared: bar", and an interface that isn't found
    // shows up as the text of the thrown error.
    EXPECT_EQ(Eval(std::string("compare('") + kind + "', made." + kind + ")"), "") << kind;
  }
  // Here names and values are listed in pairs because eight collections share the interface
  // Creating, while players, colshapes and dummies have their own.
  const struct {
    const char* name;
    const char* value;
  } objects[] = {
      {"PlayerCollection", "qor.players"},   {"Creating", "qor.vehicles"},      {"Creating", "qor.objects"},
      {"Creating", "qor.pickups"},           {"Creating", "qor.blips"},         {"Creating", "qor.checkpoints"},
      {"Creating", "qor.markers"},           {"ColshapeCollection", "qor.colshapes"},
      {"Creating", "qor.labels"},            {"DummyCollection", "qor.dummies"}, {"Creating", "qor.peds"},
      {"Events", "qor.events"},              {"World", "qor.world"},
  };
  // The entities made above are still in these collections under their ids; `reachable` skips such
  // numeric names, or they would count as undeclared.
  for (const auto& o : objects) EXPECT_EQ(Eval(std::string("compare('") + o.name + "', " + o.value + ")"), "") << o.value;
  // The only ASSERT in this body comes before the join, so failed comparisons still reach this
  // line.
  playertest::LeaveAll();
}

}  // namespace
