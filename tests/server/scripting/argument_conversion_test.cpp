// Argument cells as listeners get them: every tag, the values that become
// null, entity cells by kind and id, and copies that scripts may change.

#include "server/scripting/ArgumentConversion.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "server/scripting/EntityClasses.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"
#include "server/world/Player.h"
#include "server/world/WorldTestSupport.h"

namespace {

using qor::entity_t;
using zavo::arg_t;
using zavo::arg_type;

// Passes argument cells through js::ConvertArguments and leaves the result in the script global
// `got`, so a test can inspect the values with script code as a listener would.
class ArgumentConversionTest : public zavo_test::ScriptTest {
 protected:
  ArgumentConversionTest() { worldtest::SendPath::Get(); }

  // Converts `cells` from index `start` into a script array `got` and returns the count written.
  int Convert(std::vector<arg_t>& cells, int start = 0) {
    // The extra `start` slots at the front stay empty handles unless the conversion wrongly writes
    // there.
    std::vector<v8::Local<v8::Value>> values(cells.size() + static_cast<std::size_t>(start));
    const int end = js::ConvertArguments(zavo::args_t{cells.size(), cells.data()}, values.data(), start, isolate);
    v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(values.size()));
    // Empty handles are skipped, not set to undefined, so an unwritten slot becomes a hole that `0
    // in got` can detect.
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!values[i].IsEmpty()) array->Set(context, static_cast<std::uint32_t>(i), values[i]).Check();
    context->Global()->Set(context, js::NewString(isolate, "got"), array).Check();
    return end;
  }

  // A script description of one value: type and content.
  std::string Describe(arg_t cell) {
    std::vector<arg_t> cells;
    cells.push_back(std::move(cell));
    Convert(cells);
    // The order of the checks matters: null comes first because its typeof is 'object', and
    // ArrayBuffer comes before the general object branch, where JSON.stringify would show just {}.
    // The n suffix tells an int64 -1 (-1n) from an int32 -1.
    return Eval("(v => v === null ? 'null' : typeof v === 'bigint' ? v + 'n' : typeof v === 'string' ? "
                "JSON.stringify(v) : v instanceof ArrayBuffer ? 'buffer ' + Array.from(new Uint8Array(v)).join(' ') :"
                " typeof v === 'object' ? JSON.stringify(v) : String(v))(got[0])");
  }
};

arg_t Cell(void (*fill)(arg_t&)) {
  arg_t cell;
  fill(cell);
  return cell;
}

// A cell with a raw tag and value bytes, as a plug-in could hand one over.
arg_t RawCell(std::uint8_t tag, std::initializer_list<std::uint8_t> bytes) {
  // Bypasses the setters, so a test can pair a tag with bytes no setter would produce, such as a
  // boolean byte of 2, or a string tag with no string stored behind it.
  arg_t cell;
  std::size_t i = 0;
  for (std::uint8_t b : bytes) cell.value[i++] = b;
  cell.type = static_cast<arg_type>(tag);
  return cell;
}

TEST_F(ArgumentConversionTest, EachTagBecomesItsScriptValue) {
  struct Case {
    const char* name;
    arg_t cell;
    const char* script;
  };
  // Built apart from the table because the explicit length 5 is what carries the bytes after the
  // NUL into the cell; the expected "ab" then shows that the conversion itself cuts the text.
  arg_t withNul;
  withNul.SetString(std::string_view("ab\0cd", 5));
  // Each row names a cell and the text Describe must give for it. The largest int64 is there
  // because a script number, a double, could not hold it exactly. Malformed JSON, unknown tags and
  // entities that cannot be found must all give null without a throw.
  const Case cases[] = {
      {"int32 -1", Cell([](arg_t& c) { c.SetInt32(-1); }), "-1"},
      {"int64 -1", Cell([](arg_t& c) { c.SetInt64(-1); }), "-1n"},
      {"int64 max", Cell([](arg_t& c) { c.SetInt64(std::numeric_limits<std::int64_t>::max()); }),
       "9223372036854775807n"},
      {"float", Cell([](arg_t& c) { c.SetFloat(1.5f); }), "1.5"},
      {"float NaN", Cell([](arg_t& c) { c.SetFloat(std::nanf("")); }), "NaN"},
      {"boolean 0", Cell([](arg_t& c) { c.SetBool(false); }), "false"},
      {"boolean byte 2", RawCell(4, {2}), "true"},
      {"string", Cell([](arg_t& c) { c.SetString("h\xC3\xA9llo"); }), "\"h\xC3\xA9llo\""},
      {"string cut at NUL", std::move(withNul), "\"ab\""},
      {"string without bytes", RawCell(3, {}), "\"\""},
      {"vector", Cell([](arg_t& c) { c.SetVector(1, -2.5f, 3); }), "{\"x\":1,\"y\":-2.5,\"z\":3}"},
      {"JSON array", Cell([](arg_t& c) { c.SetObject("[1]"); }), "[1]"},
      {"JSON object", Cell([](arg_t& c) { c.SetObject("{\"a\":{\"b\":2}}"); }), "{\"a\":{\"b\":2}}"},
      {"JSON number", Cell([](arg_t& c) { c.SetObject("42"); }), "42"},
      {"JSON unclosed", Cell([](arg_t& c) { c.SetObject("{"); }), "null"},
      {"JSON empty", Cell([](arg_t& c) { c.SetObject(""); }), "null"},
      {"JSON without bytes", RawCell(6, {}), "null"},
      {"binary", Cell([](arg_t& c) { c.SetBinary("\x01\x02\xff", 3); }), "buffer 1 2 255"},
      {"null", arg_t(), "null"},
      {"tag 7", RawCell(7, {1, 2, 3}), "null"},
      {"tag 11", RawCell(11, {1}), "null"},
      {"tag 200", RawCell(200, {1}), "null"},
      {"entity kind 11", Cell([](arg_t& c) { c.SetEntity(11, 0); }), "null"},
      {"entity never made", Cell([](arg_t& c) { c.SetEntity(1, 60000); }), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(c.cell), c.script);
  }
  EXPECT_EQ(Eval("1 + 1"), "2");  // nothing left pending
}

TEST_F(ArgumentConversionTest, CellsAreWrittenFromTheStartIndex) {
  std::vector<arg_t> none;
  // The result is the index after the last one written, not the number of cells: no cells from 3
  // gives 3, and three cells from 1 give 4.
  EXPECT_EQ(Convert(none, 3), 3);
  std::vector<arg_t> cells(3);
  cells[0].SetInt32(1);
  cells[1].SetString("two");
  // The third cell was never set, so it arrives as null, while index 0 stays a hole.
  EXPECT_EQ(Convert(cells, 1), 4);
  EXPECT_EQ(Eval("got.length + ' ' + (0 in got) + ' ' + JSON.stringify(got.slice(1))"), "4 false [1,\"two\",null]");
}

TEST_F(ArgumentConversionTest, BinaryValuesAreCopies) {
  std::vector<arg_t> cells(1);
  cells[0].SetBinary("abc", 3);
  Convert(cells);
  // Writes 'x' (120) over the 'a' in the script's buffer; the cell must still read "abc" while the
  // script sees "xbc".
  Run("new Uint8Array(got[0])[0] = 120;");
  EXPECT_EQ(cells[0].View(), "abc");
  EXPECT_EQ(Eval("String.fromCharCode(...new Uint8Array(got[0]))"), "xbc");
}

TEST_F(ArgumentConversionTest, EntityCellsGiveTheLinkedObjectWhileTheEntityLives) {
  qor::Player::Bind(v8::Object::New(isolate));
  js::EntityClasses& classes = *js::GetEntityClasses();
  qor::Entity* vehicle = worldtest::Create<worldtest::TestKind<entity_t::Vehicle>>();
  qor::Entity* unlinked = worldtest::Create<worldtest::TestKind<entity_t::Vehicle>>();
  // This link is what separates the two vehicles: both are alive, but the conversion gives an
  // object just for the one that has a script object.
  vehicle->scriptObject = std::make_unique<js::ScriptObjectCell>(isolate, classes.Wrap(isolate, *vehicle));
  std::vector<arg_t> cells(3);
  cells[0].SetEntity(1, vehicle->GetId());
  cells[1].SetEntity(1, unlinked->GetId());  // its wrap was refused or never made
  // The same id under kind 0 must not find the vehicle, since a lookup takes kind and id together.
  cells[2].SetEntity(0, vehicle->GetId());   // no player of that id
  Convert(cells);
  EXPECT_EQ(Eval("got[0].__id + ' ' + got[1] + ' ' + got[2]"), std::to_string(vehicle->GetId()) + " null null");
  // The id is read while the vehicle still exists, because the cell below has to name it after its
  // destruction.
  const std::uint16_t id = vehicle->GetId();
  // Remove takes the entity itself, so it has to run before DestroyEntity.
  classes.Remove(isolate, *vehicle);
  vehicle->DestroyEntity();
  unlinked->DestroyEntity();
  std::vector<arg_t> gone(1);
  gone[0].SetEntity(1, id);
  Convert(gone);
  EXPECT_EQ(Eval("got[0]"), "null");
  worldtest::SendPath::Get().Flush();
}

}  // namespace
