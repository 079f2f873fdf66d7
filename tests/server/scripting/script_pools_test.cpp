// The script pools as scripts use them through the shipped bootstrap: the
// id lists of the shared buffer, destroy by id, length and size, range and
// closest search (the streaming grid filled as the streaming pass fills it),
// creation of every kind with its argument forms, the colshape factories and
// the walk over dummies by type, the players' group calls and the `world`
// object; what reaches the clients is checked as bytes.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "server/common/NameHash.h"
#include "server/network/SendQueues.h"
#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/scripting/ScriptPools.h"
#include "server/world/Blip.h"
#include "server/world/Colshape.h"
#include "server/world/GameState.h"
#include "server/world/Ped.h"
#include "server/world/StreamingGrid.h"
#include "server/world/TextLabel.h"

namespace {

using classestest::ScriptClassesTest;
using classestest::V;
using playertest::Bytes;
using playertest::Message;
using qor::GameMessageId;

// Fixture for tests that talk to the pools through the shared buffer. A test writes its query
// words, runs a script member, and reads the count and ids back from the same words, so every
// query has to be written again before the next call.
class ScriptPools : public ScriptClassesTest {
 protected:
  // Looked up again on each access, because tests swap the underlying memory with __setupAB and a
  // pointer kept from before would read the old buffer.
  static qor::ScriptSharedBuffer& Buffer() { return qor::ScriptSharedBuffer::Get(); }
  // Word k starts at byte 4 * k. The copy takes the raw bits with no bounds check, so k must lie
  // inside the installed buffer.
  static std::uint32_t Word(std::size_t k) {
    std::uint32_t w;
    std::memcpy(&w, Buffer().data + 4 * k, 4);
    return w;
  }
  template <class T>
  static void SetWord(std::size_t k, T value) {
    // T is usually deduced from the argument, so floats and integers keep their own bit patterns:
    // -1 as an int32 becomes 0xFFFFFFFF. An eight-byte value such as a double literal would spill
    // into the next word, and is refused here at compile time.
    static_assert(sizeof(T) == 4);
    std::memcpy(Buffer().data + 4 * k, &value, 4);
  }
  // Words 0..n-1 set to a pattern the members must leave where they do not write.
  static void Fill(std::size_t n) {
    // This overwrites word 0 onwards, so a query must be written after the fill and not before it.
    for (std::size_t k = 0; k < n; ++k) SetWord<std::uint32_t>(k, 0xABABABAB);
  }
  // The count and ids a layout-1 result left.
  static std::vector<std::uint32_t> IdList() {
    std::vector<std::uint32_t> ids;
    // Word 0 is the count and the ids start at word 1. The loop trusts that count, so call this
    // only after a member has written a result; on a freshly filled buffer it would read far too
    // much.
    for (std::uint32_t i = 0; i < Word(0); ++i) ids.push_back(Word(1 + i));
    return ids;
  }
  // A range query (layout 2), then the member.
  std::vector<std::uint32_t> InRange(const char* pool, V p, float range, std::int32_t dimension) {
    // Words 0 to 2 hold the point, word 3 the range and word 4 the dimension, where -1 accepts
    // every dimension. All five are written for each query because the result list starts at word
    // 0 and overwrites them.
    SetWord(0, p.x);
    SetWord(1, p.y);
    SetWord(2, p.z);
    SetWord(3, range);
    SetWord(4, dimension);
    Run(std::string("qor.") + pool + "._forEachInRange();");
    return IdList();
  }
  // The grid as the streaming pass leaves it: the vehicle in its cell.
  static void Stream(qor::Vehicle* v) {
    // Creating a vehicle does not enter it in the grid. Without this call the grid search misses
    // it, and only a scan of the whole pool finds it.
    qor::StreamingGrid::GetInstance().MoveVehicle(*v, v->GetPosition().x, v->GetPosition().y);
  }
  static qor::Object* ObjectIn(V position, std::uint32_t dimension) {
    // Objects made this way get ids in creation order from 0 on an empty pool, and the tests below
    // rely on that when they list expected ids.
    return qor::CreateEntity<qor::Object>(1u, position, V{}, std::uint8_t{255}, dimension);
  }
};

using Collections = ScriptPools;

// The bootstrap's collections: the pool members without the underscore,
// ids turned into the collection's objects. First in the file: the fixture
// clears the bootstrap's listeners after each test, and the collections
// learn of new entities through one of them.
TEST_F(Collections, WrapPoolMembersAndTurnIdsIntoObjects) {
  ObjectIn({5, 0, 0}, 2);
  ObjectIn({50, 0, 0}, 2);
  ObjectIn({6, 0, 0}, 3);
  EXPECT_EQ(Eval("qor.objects.toArray().map((o) => o === qor.objects[o.__id] && o.__id).join()"), "0,1,2");
  // The three searches add up to "0,2,2,0,1". Within 10 of the origin lie x = 5 and x = 6, ids 0
  // and 2; adding dimension 3 leaves id 2; dimension 2 holds ids 0 and 1 whatever their distance.
  EXPECT_EQ(Eval("const r = []; qor.objects.forEachInRange([0, 0, 0], 10, (o) => r.push(o.__id));"
                 "qor.objects.forEachInRange({x: 0, y: 0, z: 0}, 10, 3, (o) => r.push(o.__id));"
                 "qor.objects.forEachInDimension(2, (o) => r.push(o.__id)); r.join()"),
            "0,2,2,0,1");
  // The new object takes id 3 and must show up in the collection at once, both under its key and
  // in the length.
  EXPECT_EQ(Eval("const o = qor.objects.new(1, [0, 0, 0], [0, 0, 0], 255, 0); o === qor.objects[3] &&"
                 " qor.objects.length + ' ' + qor.objects.size + ' ' + Object.keys(qor.objects).join()"),
            "4 1000 0,1,2,3");
  EXPECT_EQ(Eval("qor.objects.getClosest([49, 0, 0]).__id"), "1");
  Expose("p1", playertest::Join(1));
  Expose("p2", playertest::Join(2));
  // Sends() hands over what was queued and empties the queue, so this discards the messages of the
  // two joins. Otherwise the single send expected below would not be the only one.
  Sends();
  // The 5 among the targets is no player and is skipped, leaving players 1 and 2. Everything after
  // the event name is an argument, six in all.
  Run("qor.players.callFor([p1, 5, p2], 'ev', 7, 2.5, true, 'text', p2, null);");
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  // The event name travels as its hash, then a 16-bit argument count, then a type code before each
  // value: 15 for the integer 7, 18 for the float 2.5, 17 for the boolean, 19 for the text. The
  // player goes out as code 0 with his 16-bit id, and null is code 26 with no value after it.
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::TriggerClientEvent)
                                      .Put(qor::NameHash("ev"))
                                      .Put<std::uint16_t>(6)
                                      .Put<std::uint8_t>(15)
                                      .Put<std::int32_t>(7)
                                      .Put<std::uint8_t>(18)
                                      .Put(2.5f)
                                      .Put<std::uint8_t>(17)
                                      .Put<std::uint8_t>(1)
                                      .Put<std::uint8_t>(19)
                                      .Text("text")
                                      .Put<std::uint8_t>(0)
                                      .Put<std::uint16_t>(2)
                                      .Put<std::uint8_t>(26)));
  EXPECT_EQ(sends[0].targets, (std::vector<std::uint16_t>{1, 2}));
  Run("qor.players.callUnreliable('ev');");
  EXPECT_EQ(Sends().at(0).reliability, UNRELIABLE);
}

TEST_F(ScriptPools, EveryPoolStartsEmptyWithItsMembersInOrder) {
  const char* pools[] = {"_players", "_vehicles", "_objects", "_pickups",  "_blips",    "_markers",
                         "_checkpoints", "_labels", "_peds", "_dummies", "_colshapes"};
  // Property order is part of the check, as getOwnPropertyNames lists the members in the order
  // they were defined. The `_events` member also starts with an underscore but is no pool, so it
  // is filtered out.
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(qor).filter((n) => n.startsWith('_') && n !== '_events').join()"),
            "_players,_vehicles,_objects,_pickups,_blips,_markers,_checkpoints,_labels,_peds,_dummies,_colshapes");
  for (const char* pool : pools) {
    // The pattern shows that the count 0 was really written to word 0, and that an empty result
    // touches nothing behind it.
    Fill(3);
    EXPECT_EQ(Eval(std::string("qor.") + pool + ".length + ' ' + qor." + pool + ".size"), "0 1000") << pool;
    Run(std::string("qor.") + pool + "._toArray();");
    EXPECT_EQ(Word(0), 0u) << pool;
    EXPECT_EQ(Word(1), 0xABABABABu) << pool;
  }
  // These ten members are common to the pools. The slice(10) calls below skip exactly this group
  // to reach a pool's own extras, so adding or removing a common member means changing those
  // indexes too.
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(qor._objects).join()"),
            "_new,_forEachInRange,_forEachInDimension,getClosest,getClosestInDimension,_toArray,destroy,length,size,_at");
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(qor._players).slice(10).join()"),
            "reloadResources,broadcast,broadcastInRange,broadcastInDimension,_call,_callFor,_callInRange,"
            "_callInRangeAndDimension,_callInDimension,_callUnreliable,_callForUnreliable,_callInRangeUnreliable,"
            "_callInRangeAndDimensionUnreliable,_callInDimensionUnreliable");
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(qor._colshapes).slice(10).join()"),
            "newSphere,newTube,newCircle,newCuboid,newRectangle");
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(qor._dummies).slice(10).join()"), "forEachByType");
  // Neither the pools nor their members can be replaced; the buffer members are no constructors.
  EXPECT_EQ(Eval("const v = qor._vehicles; qor._vehicles = 1; v._toArray = 2;"
                 "qor._vehicles === v && typeof v._toArray"),
            "function");
  // Calling the member with `new` must throw a TypeError and not run it as an ordinary call.
  EXPECT_EQ(Eval("try { new qor._vehicles._toArray(); 'made' } catch (e) { e.constructor.name }"), "TypeError");
}

TEST_F(ScriptPools, ListsDestroysByIdAndCounts) {
  std::vector<qor::Vehicle*> v;
  for (int i = 0; i < 4; ++i) v.push_back(NewVehicle());
  Sends();
  Run("qor._vehicles.destroy(1);");
  EXPECT_EQ(MessageIds(Sends()), std::vector<int>{49});
  EXPECT_EQ(Eval("qor._vehicles.length + ' ' + qor._vehicles.size"), "3 1000");
  Run("qor._vehicles._toArray();");
  // The list is not sorted by id. Removing id 1 from 0,1,2,3 moves the last entry into the gap,
  // which gives 0,3,2.
  EXPECT_EQ(IdList(), (std::vector<std::uint32_t>{0, 3, 2}));

  // destroy takes exactly one argument; its low 16 bits are the id; no number is 0.
  Run("qor._vehicles.destroy(); qor._vehicles.destroy(0, 2); qor._vehicles.destroy(900);");
  // None of the three calls removed anything: the first has no argument, the second has two, and
  // no vehicle has id 900.
  EXPECT_EQ(Eval("qor._vehicles.length"), "3");
  // 65539 is 65536 + 3, so its low 16 bits name vehicle 3 and the list shrinks from 0,3,2 to 0,2.
  Run("qor._vehicles.destroy(65539);");
  Run("qor._vehicles._toArray();");
  EXPECT_EQ(IdList(), (std::vector<std::uint32_t>{0, 2}));
  // undefined converts to 0 and so destroys vehicle 0. It counts as an argument, unlike the call
  // with none at all.
  Run("qor._vehicles.destroy(undefined);");
  Run("qor._vehicles._toArray();");
  EXPECT_EQ(IdList(), (std::vector<std::uint32_t>{2}));
  // The conversion throws before any vehicle is looked up, so the last one survives, as the length
  // below confirms.
  EXPECT_EQ(Eval("qor._vehicles.destroy(Symbol())"), "threw TypeError: Cannot convert a Symbol value to a number");
  EXPECT_EQ(Eval("qor._vehicles.length"), "1");
  // The lowest free id goes to the next vehicle; the script objects come back by id.
  Expose("n", NewVehicle());
  // Ids 0, 1 and 3 were free, so the new vehicle gets 0. `_at` returns the very same script object
  // that was exposed, and undefined for an id nobody holds.
  EXPECT_EQ(Eval("n.__id + ' ' + (qor._vehicles._at(0) === n) + ' ' + qor._vehicles._at(1)"), "0 true undefined");

  // A player is only marked: he stays listed until he disconnects.
  playertest::Join(3);
  // The entity stays in the registry with its destroyed mark set, which is why At(3) can still be
  // read on the next line. A second destroy of the marked player changes nothing.
  Run("qor._players.destroy(3);");
  EXPECT_TRUE(qor::EntityRegistry<qor::Player>::Get().At(3)->IsDestroyed());
  Run("qor._players.destroy(3); qor._players._toArray();");
  EXPECT_EQ(IdList(), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(Eval("qor._players.length"), "1");
}

TEST_F(ScriptPools, DimensionListsCompareExactly) {
  ObjectIn({}, 5);
  ObjectIn({}, 0xFFFFFFFF);
  ObjectIn({}, 1);
  ObjectIn({}, 5);
  // Here -1 is no wildcard, unlike in the range search: it has the same bits as 0xFFFFFFFF and
  // matches only the object stored with that dimension. A dimension nobody is in gives a count of
  // 0.
  const struct {
    std::int32_t dimension;
    std::vector<std::uint32_t> ids;
  } cases[] = {{5, {0, 3}}, {-1, {1}}, {7, {}}};
  for (const auto& c : cases) {
    Fill(4);
    SetWord(0, c.dimension);
    Run("qor._objects._forEachInDimension();");
    EXPECT_EQ(IdList(), c.ids) << c.dimension;
    // The word right behind the last id must keep the pattern. For dimension 5 that is word 3, the
    // last one filled, so the fill of four words just covers the longest result.
    EXPECT_EQ(Word(1 + c.ids.size()), 0xABABABABu) << c.dimension;
  }
}

TEST_F(ScriptPools, SharedBufferIsReplacedOnlyByOneArrayBufferAndBoundsEveryResult) {
  for (int i = 0; i < 3; ++i) ObjectIn({}, 0);
  std::uint8_t* installed = Buffer().data;
  // Each of these calls is ignored without an exception: a typed array, two arguments, a
  // SharedArrayBuffer, and no argument. The data pointer stays the same.
  Run("__setupAB(new Uint8Array(64)); __setupAB(new ArrayBuffer(64), new ArrayBuffer(64));"
      "__setupAB(new SharedArrayBuffer(64)); __setupAB();");
  EXPECT_EQ(Buffer().data, installed);

  // A buffer too small for the result or the query: an Error, nothing written past it.
  const std::shared_ptr<v8::BackingStore> kept = Buffer().owner;
  // Twelve bytes are three words. Listing three objects takes four, the count and three ids, so
  // the third id no longer fits.
  Run("globalThis.small = new ArrayBuffer(12); __setupAB(small);");
  EXPECT_EQ(Eval("qor._objects._toArray()"), "threw Error: the shared buffer is too small for this call");
  // Ids are written from word 1 on as they are found, and the count goes in last. After the
  // failure word 0 is still 0, so a reader sees an empty list and not a count larger than what was
  // stored.
  EXPECT_EQ(Eval("new Uint32Array(small).join()"), "0,0,1");  // the two ids that fitted, no count
  // This fails on the query itself: its five words need 20 bytes and the buffer has 12.
  EXPECT_EQ(Eval("qor._objects._forEachInRange()"), "threw Error: the shared buffer is too small for this call");
  // One byte short of the 16 that a count and three ids need, so the bound has to hold for a
  // partly fitting last word too.
  Run("__setupAB(new ArrayBuffer(15));");
  EXPECT_EQ(Eval("qor._objects._toArray()"), "threw Error: the shared buffer is too small for this call");
  // Three bytes cannot hold even word 0, from which the dimension would be read.
  Run("__setupAB(new ArrayBuffer(3));");
  EXPECT_EQ(Eval("qor._objects._forEachInDimension()"), "threw Error: the shared buffer is too small for this call");
  // Wraps the kept backing store in a new ArrayBuffer. The `kept` pointer holds that memory alive
  // while the small buffers are installed, so the original can be put back with the fixture's
  // helpers reading the same bytes.
  Expose("original", v8::ArrayBuffer::New(isolate, kept));
  Run("__setupAB(original);");
  Run("qor._objects._toArray();");
  EXPECT_EQ(IdList(), (std::vector<std::uint32_t>{0, 1, 2}));
}

// The fast entries (which the optimising compiler calls directly) leave the
// buffer exactly as the ordinary entries do, and a call that fails hands
// itself to the ordinary entry instead of throwing.
TEST_F(ScriptPools, FastEntriesDoTheWorkOfTheOrdinaryOnes) {
  ObjectIn({1, 0, 0}, 3);
  ObjectIn({50, 0, 0}, 3);
  ObjectIn({2, 0, 0}, 4);
  using Pool = qor::ScriptPool<qor::Object>;
  using Fast = void (*)(v8::Local<v8::Object>, v8::FastApiCallbackOptions&);
  // One member with its fast entry and the query words both calls start from. An empty query means
  // the member reads nothing from the buffer.
  struct Case {
    const char* member;
    Fast fast;
    std::vector<std::uint32_t> query;  // the words written before the call
  } cases[] = {
      {"_toArray", &Pool::FastToArray, {}},
      {"_forEachInDimension", &Pool::FastForEachInDimension, {3}},
      {"_forEachInRange", &Pool::FastForEachInRange, {0, 0, 0, 0x41200000 /* 10.0f */, 0xFFFFFFFF}},
  };
  const auto words = [] {
    std::vector<std::uint32_t> w;
    for (std::size_t k = 0; k < 8; ++k) w.push_back(Word(k));
    return w;
  };
  // The fill comes first and the query on top of it, so both entries start from the same eight
  // words. Comparing all eight afterwards also shows up a stray write behind the result.
  const auto ask = [&](const Case& c) {
    Fill(8);
    for (std::size_t k = 0; k < c.query.size(); ++k) SetWord(k, c.query[k]);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    ask(c);
    Run(std::string("qor._objects.") + c.member + "();");
    const std::vector<std::uint32_t> ordinary = words();
    // The objects are placed so that each query has a match: three for the full list, ids 0 and 1
    // for dimension 3, ids 0 and 2 for range 10. Two empty results would prove little when
    // compared.
    EXPECT_GE(ordinary[0], 1u);
    ask(c);
    v8::FastApiCallbackOptions options = v8::FastApiCallbackOptions::CreateForTesting(isolate);
    // Called directly, so the test does not depend on when the engine decides to optimise. The
    // receiver is a plain new object, so the entry has to find its pool through its type and not
    // through the receiver.
    c.fast(v8::Object::New(isolate), options);
    EXPECT_FALSE(options.fallback);
    EXPECT_EQ(words(), ordinary);
  }
  const std::shared_ptr<v8::BackingStore> kept = Buffer().owner;
  // Less than one word, so all three members fail, whether on reading their query or on writing
  // the count.
  Run("__setupAB(new ArrayBuffer(3));");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    v8::FastApiCallbackOptions options = v8::FastApiCallbackOptions::CreateForTesting(isolate);
    c.fast(v8::Object::New(isolate), options);
    EXPECT_TRUE(options.fallback) << "the ordinary entry reports the small buffer";
  }
  Expose("original", v8::ArrayBuffer::New(isolate, kept));
  Run("__setupAB(original);");
}

TEST_F(ScriptPools, RangeQueriesOnTheScanAndOnTheGrid) {
  ObjectIn({5, 0, 0}, 0);
  ObjectIn({0, 10, 0}, 0);
  ObjectIn({0, 0, 15}, 7);
  // The comparison is strict and works on squares. Object 1 lies exactly 10 away and is left out
  // at range 10; -10 squares to the same limit as 10; range 0 and NaN match nothing; infinity
  // matches all three. Object 2 is 15 away, so range 20 with dimension 7 finds it alone.
  const struct {
    float range;
    std::int32_t dimension;
    std::vector<std::uint32_t> ids;
  } cases[] = {
      {10, -1, {0}}, {20, 7, {2}}, {-10, -1, {0}}, {0, -1, {}}, {NAN, -1, {}}, {INFINITY, -1, {0, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(InRange("_objects", {0, 0, 0}, c.range, c.dimension), c.ids) << c.range;

  // Stream distance 500 with the divider on: up to 500 the grid answers, and
  // a vehicle created since the last streaming pass is in no cell yet.
  Stream(NewVehicle({0, 10, 0}));
  // Deliberately not passed to Stream: it exists in the registry, but the grid does not know it.
  NewVehicle({10, 0, 0});
  EXPECT_EQ(InRange("_vehicles", {0, 0, 0}, 500, -1), (std::vector<std::uint32_t>{0}));
  // Just past the stream distance the whole pool is scanned, so vehicle 1 appears as well although
  // no cell holds it.
  EXPECT_EQ(InRange("_vehicles", {0, 0, 0}, 500.01f, -1), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(InRange("_vehicles", {0, 0, 0}, NAN, -1), (std::vector<std::uint32_t>{}));
}

TEST_F(ScriptPools, ClosestSearchCountRulesAndRanges) {
  Run("globalThis.p = [0, 0, 0];");
  // On an empty pool the kind of nothing tells the forms apart: a single search gives null, a
  // search for several in a dimension gives an empty array, and a call lacking an argument it
  // needs gives undefined.
  EXPECT_EQ(Eval("String(qor._objects.getClosest(p)) + ' ' + qor._objects.getClosest(p, 5) + ' ' +"
                 "JSON.stringify(qor._objects.getClosestInDimension(p, 0, 5)) + ' ' + qor._objects.getClosest() +"
                 "' ' + qor._objects.getClosestInDimension(p)"),
            "null undefined [] undefined undefined");
  Expose("a", ObjectIn({0, 0, 0}, 0));
  Expose("b", ObjectIn({10, 0, 0}, 0));
  Expose("c", ObjectIn({0, 0, 20}, 3));
  Expose("d", ObjectIn({0, 30, 0}, 3));
  // The range argument is a squared distance. Object b is 10 away, so 100 is exactly its limit: a
  // search for two includes it, while a search for one compares strictly and returns null from
  // [10, 0, 10]. With 50 only a is left. A fourth argument to getClosest switches the range off,
  // so c at 20 units is found too. Counts of 0 or below give undefined from getClosest and an
  // empty array from getClosestInDimension, where -1 again means any dimension.
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"qor._objects.getClosest(p, 1, 0)", "null"},
      {"qor._objects.getClosest(p)", "a"},
      {"qor._objects.getClosest([9, 0, 0])", "b"},
      {"qor._objects.getClosest([0, 0, 0], 2, 100)", "a,b"},
      {"qor._objects.getClosest([0, 0, 0], 1, 100)", "a"},
      {"qor._objects.getClosest([10, 0, 10], 1, 100)", "null"},
      {"qor._objects.getClosest([10, 0, 10], 2, 100)", "b"},
      {"qor._objects.getClosest(p, 3, 100, 'x')", "a,b,c"},
      {"qor._objects.getClosest(p, 0)", "undefined"},
      {"qor._objects.getClosest(p, -4)", "undefined"},
      {"qor._objects.getClosest(p, undefined)", "undefined"},
      {"qor._objects.getClosestInDimension(p, 3, 10)", "c,d"},
      {"qor._objects.getClosestInDimension(p, 3)", "c"},
      {"qor._objects.getClosestInDimension(p, 3, 0)", ""},
      {"qor._objects.getClosestInDimension(p, 3, -4)", ""},
      {"qor._objects.getClosestInDimension(p, 3, 1, 400)", "null"},
      {"qor._objects.getClosestInDimension(p, -1, 3, 50)", "a"},
      {"qor._objects.getClosest(p, 3, 50)", "a"},
      {"qor._objects.getClosestInDimension(p, 4, 5)", ""},
  };
  // Turns results into comparable text: null and undefined keep their names, an empty array
  // becomes the empty string, and entities become the letters of ids 0 to 3. A single entity and
  // an array of one look the same in it.
  Run("globalThis.names = (r) => r === null || r === undefined ? String(r) :"
      "  (Array.isArray(r) ? r : [r]).map((e) => ({0: 'a', 1: 'b', 2: 'c', 3: 'd'})[e.__id]).join();");
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(std::string("names(") + c.call + ")"), c.result) << c.call;
  }
}

TEST_F(ScriptPools, ClosestOnTheGridTakesTheBlockOnlyWithinOneStreamDistance) {
  // Cells of 500: the point (250, 250) has the block from -500 to 1000 on
  // both axes. The vehicle inside it is 1046 units away, the one just
  // outside it 760: the nearer one is the answer.
  qor::Vehicle* inside = NewVehicle({990, 990, 0});
  // Left of the block's edge at -500, so a search that trusted the block alone would return the
  // vehicle at 1046 units.
  qor::Vehicle* outside = NewVehicle({-510, 250, 0});
  Stream(inside);
  Stream(outside);
  Expose("inside", inside);
  Expose("outside", outside);
  // The block's best candidate is farther away than the stream distance of 500, so something
  // outside the block may be nearer and the whole pool has to be searched.
  EXPECT_EQ(Eval("qor._vehicles.getClosest([250, 250, 0]) === outside"), "true");
  EXPECT_EQ(Eval("qor._vehicles.getClosestInDimension([250, 250, 0], 0) === outside"), "true");
  // Within one stream distance the block is enough; a range the grid covers
  // finds nothing when the block holds no candidate, even next to a vehicle
  // the streaming pass has not placed yet.
  Expose("near", NewVehicle({250, 250, 0}));
  // 100 is the square of 10 units, well inside what the grid covers. The block answers alone, and
  // it does not know the new vehicle yet.
  EXPECT_EQ(Eval("qor._vehicles.getClosest([250, 250, 0], 1, 100)"), "null");
  // Without a range the block offers only the vehicle 1046 units away, which is too far to be
  // trusted, so the scan runs and meets the unplaced vehicle at distance 0.
  EXPECT_EQ(Eval("qor._vehicles.getClosest([250, 250, 0]) === near"), "true");  // the scan finds it
  Stream(qor::EntityRegistry<qor::Vehicle>::Get().At(2));
  Expose("mid", NewVehicle({700, 250, 0}));
  Stream(qor::EntityRegistry<qor::Vehicle>::Get().At(3));
  EXPECT_EQ(Eval("qor._vehicles.getClosest([250, 250, 0], 1, 100) === near"), "true");
  // 250000 is 500 squared. Vehicle 2 is at distance 0 and vehicle 3 at 450, squared 202500, and
  // they come nearest first. The other two are 760 and 1046 away and drop out, so fewer than the
  // three asked for are returned.
  EXPECT_EQ(Eval("qor._vehicles.getClosest([250, 250, 0], 3, 250000).map((v) => v.__id).join()"), "2,3");
}

}  // namespace

namespace {

using Creation = ScriptPools;

// Returns the entity only when exactly one of its kind exists, and null for none or several, so it
// also checks that a call created one and not two. Loops that use it must destroy the entity after
// each case. LiveAt takes a place in the live list, not an id.
template <class T>
T* Only() {
  auto& registry = qor::EntityRegistry<T>::Get();
  return registry.Count() == 1 ? registry.LiveAt(0) : nullptr;
}

TEST_F(Creation, VehiclesTakeElevenArgumentsAndAHeadingOrARotation) {
  Run("globalThis.args = (rotation, plate) => [0x1234, [1, 2, 3], rotation, plate, 200, true, 0, 1, 0x030201, 0x060504, 9];");
  // Ten arguments and twelve are both refused with undefined and no vehicle. The count has to be
  // exactly eleven.
  EXPECT_EQ(Eval("qor._vehicles._new(...args(0, 'A').slice(0, 10)) + ' ' + qor._vehicles._new(...args(0, 'A'), 1) +"
                 "' ' + qor._vehicles.length"),
            "undefined undefined 0");
  // With the right count, a wrong type throws instead, and it does so before the vehicle is
  // created.
  EXPECT_EQ(Eval("qor._vehicles._new(...args(0, 5))"), "threw Error: expected String");
  EXPECT_EQ(Eval("qor._vehicles.length"), "0");
  Sends();
  // A plain number as the third argument is a heading: it ends up in the rotation's z, and x stays
  // 0.
  EXPECT_EQ(Eval("(() => { const v = qor._vehicles._new(...args(90, 'PLATE')); return v instanceof qor.Vehicle && v.__id; })()"),
            "0");
  qor::Vehicle* v = Only<qor::Vehicle>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetRotation().z, 90.0f);
  EXPECT_EQ(v->GetRotation().x, 0.0f);
  EXPECT_EQ(v->GetNumberPlate(), "PLATE");
  EXPECT_EQ(v->GetDimension(), 9u);
  EXPECT_EQ(v->GetAlpha(), 200);
  // The class constructor is the same creation.
  EXPECT_EQ(Eval("(() => { const w = new qor.Vehicle(...args({x: 1, y: 2, z: 3}, 'B'));"
                 "  return w.__id + ' ' + (w instanceof qor.Vehicle); })()"),
            "1 true");
  EXPECT_EQ(qor::EntityRegistry<qor::Vehicle>::Get().At(1)->GetRotation().y, 2.0f);
  // The base `_new` makes nothing for these two pools. Players come from joining, and colshapes
  // from their own factories.
  EXPECT_EQ(Eval("qor._players._new(1) + ' ' + qor._colshapes._new(1, 2, 3)"), "undefined undefined");
}

TEST_F(Creation, PickupFormsAndDummyVariables) {
  // The third argument decides the form. A whole number there is the amount and the next argument
  // the dimension; a vector is the rotation and moves both along by one. 2.5 is not taken as an
  // amount, so the following 6 is, while the rotation stays zero.
  const struct {
    const char* call;
    std::uint32_t amount;
    std::uint32_t dimension;
    V rotation;
  } pickups[] = {
      {"qor._pickups._new(1, [0, 0, 0], 5)", 5, 0, {}},
      {"qor._pickups._new(1, [0, 0, 0], 5, 7)", 5, 7, {}},
      {"qor._pickups._new(1, [0, 0, 0], [0, 0, 90], 5)", 5, 0, {0, 0, 90}},
      {"qor._pickups._new(1, [0, 0, 0], [0, 0, 90], 5, 2)", 5, 2, {0, 0, 90}},
      {"qor._pickups._new(1, [0, 0, 0], 2.5, 6)", 6, 0, {}},
  };
  for (const auto& c : pickups) {
    Run(c.call);
    qor::Pickup* p = Only<qor::Pickup>();
    ASSERT_NE(p, nullptr) << c.call;
    EXPECT_EQ(p->GetAmount(), c.amount) << c.call;
    EXPECT_EQ(p->GetDimension(), c.dimension) << c.call;
    EXPECT_EQ(p->GetRotation().z, c.rotation.z) << c.call;
    // Needed before the next case, because Only returns null once a second pickup exists.
    worldtest::DestroyAll(qor::entity_t::Pickup);
  }

  // With two arguments the second is the dimension, and -1 ends up as 0. With three or more the
  // second is the variable list, or null for none, and the third the dimension. The list is flat,
  // in triples of key, type code and value, so six entries with the same key twice leave one
  // variable.
  const struct {
    const char* call;
    std::uint32_t type;
    std::uint32_t dimension;
    std::size_t variables;
  } dummies[] = {
      {"qor._dummies._new(5)", 5, 0, 0},
      {"qor._dummies._new(5, 3)", 5, 3, 0},
      {"qor._dummies._new(5, -1)", 5, 0, 0},
      {"qor._dummies._new(5, null, 2)", 5, 2, 0},
      {"qor._dummies._new(5, ['a', 15, 7, 'a', 15, 8], 0)", 5, 0, 1},
      {"qor._dummies._new(5, ['a', 15, 7, 'b', 15], 0)", 5, 0, 1},  // the incomplete triple is left out
      {"qor._dummies._new(5, [], 0, 1)", 5, 0, 0},
  };
  for (const auto& c : dummies) {
    Run(c.call);
    qor::DummyEntity* d = Only<qor::DummyEntity>();
    ASSERT_NE(d, nullptr) << c.call;
    EXPECT_EQ(d->GetDummyType(), c.type) << c.call;
    EXPECT_EQ(d->GetDimension(), c.dimension) << c.call;
    EXPECT_EQ(d->VariableKeys().size(), c.variables) << c.call;
    worldtest::DestroyAll(qor::entity_t::DummyEntity);
  }
  // When a key is repeated, the later triple wins.
  EXPECT_EQ(Eval("qor._dummies._new(5, ['a', 15, 7, 'a', 15, 8], 0).getVariable('a')"), "8");
  worldtest::DestroyAll(qor::entity_t::DummyEntity);
  EXPECT_EQ(Eval("qor._dummies._new(5, 'x', 0)"), "threw Error: expected Array");
  // The object is rejected by its type without being converted, otherwise its own error 'no' would
  // come out.
  EXPECT_EQ(Eval("qor._dummies._new(5, {valueOf() { throw new Error('no') }}, 0)"), "threw Error: expected Array");
  EXPECT_EQ(Eval("qor._dummies._new(5, [], Symbol())"), "threw TypeError: Cannot convert a Symbol value to a number");
  // None of the three failed calls may leave a half-made dummy behind.
  EXPECT_EQ(Eval("qor._dummies.length"), "0");
}

TEST_F(Creation, OtherKindsConvertTheirArgumentsInTheirOrder) {
  Run("qor._blips._new(1, [0, 0, 0], 'name', 1.5, 3, 200, 100, true, 40000, 4);");
  qor::Blip* blip = Only<qor::Blip>();
  ASSERT_NE(blip, nullptr);
  // The angle is kept as a signed 16-bit number, so 40000 wraps to 40000 - 65536 = -25536.
  EXPECT_EQ(blip->GetRotationAngle(), -25536);
  EXPECT_EQ(blip->GetDimension(), 4u);
  EXPECT_EQ(Eval("qor._blips._new(1, [0, 0, 0], 7, 1.5, 3, 200, 100, true, 0, 4)"), "threw Error: expected String");

  Run("qor._labels._new([0, 0, 0], 'text', true, 2, 50, 4278190335, 6);");
  qor::TextLabel* label = Only<qor::TextLabel>();
  ASSERT_NE(label, nullptr);
  // 4278190335 is 0xFF0000FF, above the largest signed 32-bit value, and must arrive as the same
  // unsigned number.
  EXPECT_EQ(label->GetColor(), 4278190335u);
  EXPECT_EQ(label->GetFont(), 2);

  // Flags B, C, D: bits 2, 1, 3 (bit 0 is controllable); a String heading is 0.
  Run("qor._peds._new(1, [0, 0, 0], 'north', false, true, false, false, 0);");
  // Each of the three peds sets one flag argument only, so the bit that appears shows which
  // argument feeds it. The second and third flags are crossed: the second sets bit 2 and the third
  // bit 1.
  EXPECT_EQ(Only<qor::Ped>()->GetFlags(), 0b0100);
  worldtest::DestroyAll(qor::entity_t::Ped);
  Run("qor._peds._new(1, [0, 0, 0], 45, false, false, true, false, 0);");
  EXPECT_EQ(Only<qor::Ped>()->GetFlags(), 0b0010);
  worldtest::DestroyAll(qor::entity_t::Ped);
  Run("qor._peds._new(1, [0, 0, 0], 45, false, false, false, true, 0);");
  EXPECT_EQ(Only<qor::Ped>()->GetFlags(), 0b1000);

  Run("qor._checkpoints._new(1, [0, 0, 0], 2.5, [1, 1, 1], [1, 2, 3, 4], true, 3);"
      "qor._markers._new(1, [0, 0, 0], 2.5, [0, 0, 0], [1, 1, 1], [1, 2, 3, 4], true, 3);"
      "qor._objects._new(1, [0, 0, 0], [0, 0, 45], 100, 3);");
  EXPECT_EQ(Eval("[qor._checkpoints.length, qor._markers.length, qor._objects.length].join()"), "1,1,1");
}

TEST_F(Creation, ColshapeFactories) {
  // A dimension is read only when it is exactly one argument more than the shape needs; a circle
  // with five arguments is still made, in dimension 0. Boxes are stored as two opposite corners
  // around the centre: sizes 10 and 4 give 5, 2 and -5, -2. The cuboid's sizes 2, 4, 6 are halved
  // and the last two swapped, giving 1, 3, 2 and their negatives.
  const struct {
    const char* call;
    std::uint32_t dimension;
    std::uint8_t code;
    std::vector<float> data;
  } cases[] = {
      {"qor._colshapes.newCircle(1, 2, 3)", 0, 2, {1, 2, 3}},
      {"qor._colshapes.newCircle(1, 2, 3, 4)", 4, 2, {1, 2, 3}},
      {"qor._colshapes.newCircle(1, 2, 3, 4, 5)", 0, 2, {1, 2, 3}},
      {"qor._colshapes.newRectangle(0, 0, 10, 4)", 0, 5, {5, 2, -5, -2}},
      {"qor._colshapes.newCuboid(0, 0, 0, 2, 4, 6)", 0, 4, {1, 3, 2, -1, -3, -2}},
      {"qor._colshapes.newSphere(1, 2, 3, 4, 9)", 9, 0, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(std::string(c.call) + " instanceof qor.Colshape"), "true") << c.call;
    qor::Colshape* shape = Only<qor::Colshape>();
    ASSERT_NE(shape, nullptr) << c.call;
    EXPECT_EQ(shape->GetDimension(), c.dimension) << c.call;
    EXPECT_EQ(shape->GetShape().GetCode(), c.code) << c.call;
    EXPECT_EQ(std::vector<float>(shape->GetShape().Data(), shape->GetShape().Data() + c.data.size()), c.data)
        << c.call;
    worldtest::DestroyAll(qor::entity_t::Colshape);
  }
  // A text for a number or too few arguments gives undefined, which join turns into empty text.
  // Hence only two commas, followed by the length 0.
  EXPECT_EQ(Eval("[qor._colshapes.newCircle(1, '2', 3), qor._colshapes.newTube(1, 2, 3, 4),"
                 " qor._colshapes.newSphere()].join() + qor._colshapes.length"),
            ",,0");
}

// The five dummies get ids 0 to 4, with type 7 at 0, 2 and 3. In the third check the callback
// frees id 2 and creates another type 7 dummy, which takes that same lowest free id. It must still
// be passed over, so the walk has to recognise the entity and not only its number.
TEST_F(Creation, ForEachByTypeWalksTheMatchingDummiesOnce) {
  for (std::uint32_t type : {7u, 8u, 7u, 7u, 8u}) qor::CreateEntity<qor::DummyEntity>(type, std::map<std::uint64_t, zavo::arg_t>{}, 0u);
  EXPECT_EQ(Eval("const seen = []; qor._dummies.forEachByType(7, (d) => seen.push(d.__id)); seen.join()"), "0,2,3");
  // Leaving the callback out is quietly accepted, whereas something that is not a function throws,
  // as the last check shows.
  EXPECT_EQ(Eval("let n = 0; qor._dummies.forEachByType(9, () => ++n); qor._dummies.forEachByType(7); n"), "0");
  // A callback that destroys dummies meets only the ones still there; one it creates is not visited.
  EXPECT_EQ(Eval("const met = []; qor._dummies.forEachByType(7, (d) => { met.push(d.__id);"
                 "  if (d.__id === 0) { qor._dummies.destroy(2); qor._dummies._new(7); } }); met.join()"),
            "0,3");
  // A throwing callback ends the walk with its exception.
  EXPECT_EQ(Eval("let calls = 0; try { qor._dummies.forEachByType(7, () => { ++calls; throw new Error('stop'); }) }"
                 "catch (e) { e.message + ' ' + calls }"),
            "stop 1");
  EXPECT_EQ(Eval("qor._dummies.forEachByType(7, 5)"), "threw TypeError: forEachByType: not a function");
}

}  // namespace

namespace {

// Checks whom the players' group calls reach. Each test places players by position and dimension,
// empties the send queue, runs a call, and compares the bytes, the targets and the reliability of
// what was queued.
class GroupCalls : public ScriptPools {
 protected:
  // Joining queues messages of its own, so tests call Sends() after placing their players and
  // before the call they check.
  static qor::Player* At(std::uint16_t id, V position, std::uint32_t dimension = 0) {
    qor::Player* p = playertest::Join(id);
    p->SetPosition(position);
    p->SetDimension(dimension);
    return p;
  }
  // Layout 5: hash, count, codes; slots from the first multiple of 8 after them.
  static void EventCall(std::uint64_t hash, std::int32_t count, std::vector<std::uint8_t> codes = {}) {
    std::memcpy(Buffer().data, &hash, 8);
    std::memcpy(Buffer().data + 8, &count, 4);
    for (std::size_t i = 0; i < codes.size(); ++i) Buffer().data[12 + i] = codes[i];
  }
  // Targets are compared regardless of their order, but duplicates are kept, since a player named
  // twice is expected twice.
  static std::vector<std::uint16_t> Sorted(std::vector<std::uint16_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(GroupCalls, ChatToAllInRangeAndInDimension) {
  // Exactly 10 from the origin, so range 10 must leave him out; player 2 at about 9.92 is just
  // inside.
  At(1, {6, 8, 0});
  At(2, {6, 7.9f, 0});
  At(3, {0, 0, 0}, 0xFFFFFFFF);
  Sends();
  Run("qor._players.broadcast('hello'); qor._players.broadcast(); qor._players.broadcast(5, 'x');");
  auto sends = Sends();
  // Only the first call sends. Without an argument, or with a first argument that is no text,
  // broadcast does nothing and throws nothing.
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::OutputChatBox).Text("hello")));
  EXPECT_TRUE(worldtest::IsToAll(sends[0]));
  EXPECT_EQ(sends[0].reliability, RELIABLE);

  // A dimension given here is compared exactly: 4294967295 reaches only player 3, who is in it,
  // and -1 names the same one. A message that is no text sends nothing, and neither does a NaN
  // range.
  const struct {
    const char* call;
    std::vector<std::uint16_t> to;
  } cases[] = {
      {"qor._players.broadcastInRange([0, 0, 0], 10, 't')", {2, 3}},
      {"qor._players.broadcastInRange([0, 0, 0], 10, 4294967295, 't')", {3}},
      {"qor._players.broadcastInRange([0, 0, 0], 10, 0, 't')", {2}},
      {"qor._players.broadcastInRange([0, 0, 0], 10, 5)", {}},
      {"qor._players.broadcastInDimension(-1, 't')", {3}},
      {"qor._players.broadcastInDimension(4294967295, 't')", {3}},
      {"qor._players.broadcastInDimension(0, 5)", {}},
      {"qor._players.broadcastInRange([0, 0, 0], NaN, 't')", {}},
  };
  for (const auto& c : cases) {
    Run(c.call);
    sends = Sends();
    // When nobody qualifies there must be no send at all, not one with an empty target list, which
    // could be mistaken for a send to all.
    if (c.to.empty()) {
      EXPECT_TRUE(sends.empty()) << c.call;
      continue;
    }
    ASSERT_EQ(sends.size(), 1u) << c.call;
    EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::OutputChatBox).Text("t"))) << c.call;
    EXPECT_EQ(Sorted(sends[0].targets), c.to) << c.call;
  }
  Run("qor._players.broadcast('a\\0b');");
  // The text ends at the first zero character, so only 'a' is sent.
  EXPECT_EQ(Sends().at(0).bytes, Bytes(Message(GameMessageId::OutputChatBox).Text("a")));
}

TEST_F(GroupCalls, ClientEventsTakeTheirCallFromTheSharedBuffer) {
  Expose("p1", At(1, {6, 8, 0}));
  Expose("p2", At(2, {0, 0, 0}, 4));
  Sends();
  EventCall(0x1122334455667788ULL, 0);
  Run("qor._players._call();");
  auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].bytes, Bytes(Message(GameMessageId::TriggerClientEvent).Put<std::uint64_t>(0x1122334455667788ULL)
                                      .Put<std::uint16_t>(0)));
  // The hash takes eight bytes and the count two, which leaves three for what the message puts in
  // front of them.
  EXPECT_EQ(sends[0].bytes.size(), 13u);
  EXPECT_TRUE(worldtest::IsToAll(sends[0]));

  // An Int32 from its slot and a text from the call argument after the leading ones.
  const Bytes twoArgs = Message(GameMessageId::TriggerClientEvent)
                            .Put<std::uint64_t>(7)
                            .Put<std::uint16_t>(2)
                            .Put<std::uint8_t>(15)
                            .Put<std::int32_t>(-7)
                            .Put<std::uint8_t>(19)
                            .Text("hi");
  // Targets are taken as listed, so p1 named twice is sent to twice. Nineteen targets are
  // accepted, but with twenty nothing is sent. Range 11 takes in player 1 at distance 10, while -1
  // matches nobody because no player here is in that dimension.
  const struct {
    const char* call;
    std::vector<std::uint16_t> to;
    int reliability;
  } cases[] = {
      {"qor._players._callFor([p1, p1], 0, 'hi')", {1, 1}, RELIABLE},
      {"qor._players._callForUnreliable([p2], 0, 'hi')", {2}, UNRELIABLE},
      {"qor._players._callInRange([0, 0, 0], 11, 0, 'hi')", {1, 2}, RELIABLE},
      {"qor._players._callInRangeAndDimension([0, 0, 0], 11, 4, 0, 'hi')", {2}, RELIABLE},
      {"qor._players._callInDimension(0, 0, 'hi')", {1}, RELIABLE},
      {"qor._players._callInDimensionUnreliable(4, 0, 'hi')", {2}, UNRELIABLE},
      {"qor._players._callFor([], 0, 'hi')", {}, 0},
      {"qor._players._callFor(Array(20).fill(p1), 0, 'hi')", {}, 0},
      {"qor._players._callFor(Array(19).fill(p1), 0, 'hi')", std::vector<std::uint16_t>(19, 1), RELIABLE},
      {"qor._players._callInRange([0, 0, 0], 1, 0, 'hi')", {2}, RELIABLE},
      {"qor._players._callInRange([100, 0, 0], 1, 0, 'hi')", {}, 0},
      {"qor._players._callInDimension(-1, 0, 'hi')", {}, 0},
  };
  for (const auto& c : cases) {
    EventCall(7, 2, {15, 19});
    const std::int32_t value = -7;
    // Two codes end at byte 14, so the first slot starts at the next multiple of 8, byte 16. The 0
    // in each call only holds the integer's place; -7 from this slot is what must be sent.
    std::memcpy(Buffer().data + 16, &value, 4);
    Run(c.call);
    sends = Sends();
    if (c.to.empty()) {
      EXPECT_TRUE(sends.empty()) << c.call;
      continue;
    }
    ASSERT_EQ(sends.size(), 1u) << c.call;
    EXPECT_EQ(sends[0].bytes, twoArgs) << c.call;
    EXPECT_EQ(Sorted(sends[0].targets), c.to) << c.call;
    EXPECT_EQ(sends[0].reliability, c.reliability) << c.call;
  }
  EXPECT_EQ(Eval("qor._players._callFor('x')"), "threw Error: expected Array");
  // A count the message cannot carry, or a layout beyond the buffer: an Error, nothing sent.
  for (std::int32_t count : {-1, 65536, 0x7FFFFFFF}) {
    // -1 and 65536 do not fit the 16-bit count of the message, and 0x7FFFFFFF codes would run far
    // beyond the buffer.
    EventCall(7, count);
    EXPECT_EQ(Eval("qor._players._call()"), "threw Error: the shared buffer holds no event call that can be sent")
        << count;
  }
  EXPECT_TRUE(Sends().empty());
}

TEST_F(GroupCalls, AnEventToAllJoinsAnOpenBatchUncompressed) {
  At(1, {});
  Sends();
  const std::string text(150, 'x');
  // `_call` has no leading arguments, so the text for code 19 is the first one of the call.
  EventCall(9, 1, {19});
  Expose("text", js::NewString(isolate, text));
  Run("qor.network.startBatch(); qor._players.broadcast('before'); qor._players._call(text); qor.network.endBatch();");
  const auto sends = Sends();
  // Both messages were queued while the batch was open, so they leave as a single send when it
  // ends.
  ASSERT_EQ(sends.size(), 1u);
  const Bytes event =
      Message(GameMessageId::TriggerClientEvent).Put<std::uint64_t>(9).Put<std::uint16_t>(1).Put<std::uint8_t>(19).Text(text);
  const Bytes chat = Message(GameMessageId::OutputChatBox).Text("before");
  const Bytes& batch = sends[0].bytes;
  EXPECT_EQ(batch[0], 135);
  EXPECT_NE(std::search(batch.begin(), batch.end(), chat.begin(), chat.end()), batch.end());
  // The event must appear byte for byte. A compressed copy of 150 equal characters would not be
  // found by this search.
  EXPECT_NE(std::search(batch.begin(), batch.end(), event.begin(), event.end()), batch.end());
}

using WorldObject = ScriptPools;

TEST_F(WorldObject, ReadsAndChangesTheWorld) {
  playertest::Join(1);
  Sends();
  EXPECT_EQ(Eval("const w = qor.world; [w.weather, w.time.hour, w.time.minute, w.time.second,"
                 " w.trafficLights.locked, w.trafficLights.state].join()"),
            "EXTRASUNNY,10,0,0,false,0");
  // The cases run in order on one world, so each builds on the state the last one left: assigning
  // 5 as the weather keeps the earlier RAIN. An empty `sent` means the script must queue nothing.
  const struct {
    const char* script;
    std::vector<Bytes> sent;
    const char* after;
    const char* read;
  } cases[] = {
      {"qor.world.weather = 'RAIN'", {Message(GameMessageId::SetWeather).Text("RAIN")}, "qor.world.weather", "RAIN"},
      {"qor.world.weather = 5", {}, "qor.world.weather", "RAIN"},
      {"qor.world.setWeatherTransition('CLEAR', 2, 3)", {Message(GameMessageId::SetWeather).Text("CLEAR").Put(0.5f)},
       "qor.world.weather", "CLEAR"},
      {"qor.world.setWeatherTransition('SNOW', 2)", {Message(GameMessageId::SetWeather).Text("SNOW").Put(2.0f)},
       "qor.world.weather", "SNOW"},
      {"qor.world.setWeatherTransition(5)", {}, "qor.world.weather", "SNOW"},
      {"qor.world.time.hour = 300",
       {Message(GameMessageId::SetTime).Put<std::uint8_t>(44).Put<std::uint8_t>(0).Put<std::uint8_t>(0)},
       "qor.world.time.hour", "44"},
      {"qor.world.time.hour = 12.5; qor.world.time.minute = '12'", {}, "qor.world.time.hour", "44"},
      {"qor.world.time.set('7', undefined, 61.9)",
       {Message(GameMessageId::SetTime).Put<std::uint8_t>(7).Put<std::uint8_t>(0).Put<std::uint8_t>(61)},
       "[qor.world.time.hour, qor.world.time.minute, qor.world.time.second].join()", "7,0,61"},
      {"qor.world.time.set(1, 2)", {}, "qor.world.time.hour", "7"},
      {"qor.world.requestIpl('bank'); qor.world.removeIpl('bank'); qor.world.requestIpl(5)",
       {Message(GameMessageId::RequestIpl).Text("bank"), Message(GameMessageId::RemoveIpl).Text("bank")},
       "typeof qor.world.requestIpl", "function"},
      {"qor.world.trafficLights.locked = true; qor.world.trafficLights.state = 3; qor.world.trafficLights.state = 1.5",
       {}, "qor.world.trafficLights.locked + ' ' + qor.world.trafficLights.state", "true 3"},
      {"qor.world = 1; qor.world.time = 2", {}, "typeof qor.world.time.set", "function"},
  };
  // Property assignments are strict: 12.5 and '12' are ignored, while 300 is cut to one byte, 300
  // - 256 = 44. time.set converts instead, turning '7', undefined and 61.9 into 7, 0 and 61, and
  // does nothing with fewer than three arguments. The traffic light changes send no message.
  for (const auto& c : cases) {
    Run(c.script);
    std::vector<Bytes> sent;
    for (const nettest::Sent& s : Sends()) sent.push_back(s.bytes);
    EXPECT_EQ(sent, c.sent) << c.script;
    EXPECT_EQ(Eval(c.after), c.read) << c.script;
  }
  // The plug-ins share the state the scripts set.
  EXPECT_EQ(qor::GetWorld().GetTrafficLightsState(), 3);
  // The exception comes before any part of the time is stored, so the hour is still 7 afterwards.
  EXPECT_EQ(Eval("qor.world.time.set(Symbol(), 1, 2)"), "threw TypeError: Cannot convert a Symbol value to a number");
  EXPECT_EQ(Eval("qor.world.time.hour"), "7");
}

}  // namespace

namespace {

using CreationLimits = ScriptPools;

// When every id of a kind is taken, a creation fails with the registry's
// text and nothing is created; the creation after a destroy works again.
TEST_F(CreationLimits, ACreationTheRegistryRefusesThrowsItsText) {
  auto& registry = qor::EntityRegistry<qor::DummyEntity>::Get();
  std::string refusal;
  // Fills the pool until the registry refuses, so the test needs no fixed limit and picks up the
  // exact error text to compare with.
  while (refusal.empty()) {
    try {
      qor::CreateEntity<qor::DummyEntity>(1u, std::map<std::uint64_t, zavo::arg_t>{}, 0u);
    } catch (const std::length_error& e) {
      refusal = e.what();
    }
  }
  const std::uint16_t count = registry.Count();
  // Both ways of creating from a script must turn the registry's exception into a script error
  // with the same text.
  EXPECT_EQ(Eval("qor._dummies._new(5)"), "threw Error: " + refusal);
  EXPECT_EQ(Eval("new qor.DummyEntity(5)"), "threw Error: " + refusal);
  EXPECT_EQ(registry.Count(), count);
  Run("qor._dummies.destroy(7);");
  // 7 is the only free id in the full pool, so the new dummy has to receive it.
  EXPECT_EQ(Eval("qor._dummies._new(5).__id"), "7");
}

}  // namespace
