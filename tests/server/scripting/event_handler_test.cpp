// The JavaScript event handler: every server event raised through the
// plug-in manager reaches the script listeners first, with its values as
// scripts see them, real entities as their script objects, and the answers
// of the two events that can refuse. Its tick turns the runtime's event loop
// once without waiting, so script timers fire between main-loop iterations
// and a tick with nothing ready returns at once.

#include "server/scripting/EventHandler.h"

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/PluginManager.h"
#include "server/common/NameHash.h"
#include "server/scripting/EntityClasses.h"
#include "server/scripting/EventStore.h"
#include "server/scripting/EventsTestSupport.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/PlayerTestSupport.h"
#include "server/world/Vehicle.h"

namespace {

// The tick tests need only the script host, without players, entities or a running server. They
// call the handler's `OnTick` through a plug-in manager or directly and judge it by what script
// timers do.
class EventHandlerTick : public zavo_test::ScriptTest {};

TEST_F(EventHandlerTick, TicksThroughThePluginManagerRunScriptTimers) {
  // A manager of the test's own, holding just the script handler, so each tick here reaches
  // nothing else.
  qor::PluginManager manager;
  manager.AddEventHandler(&js::EventHandler::GetInstance());
  Run("globalThis.fired = 0; globalThis.timer = setInterval(() => { ++fired; }, 1);");
  // Bounded: a loop that is never turned would never fire the timer.
  for (int i = 0; i < 100000 && Eval("fired") == "0"; ++i) manager.OnTick();
  // The second wait shows that later ticks go on turning the loop, since an interval must be set
  // up again after it fires. If the count has already passed 1, the loop ends at once.
  for (int i = 0; i < 100000 && Eval("fired") == "1"; ++i) manager.OnTick();
  EXPECT_EQ(Eval("fired >= 2"), "true");
  // A running interval would keep the event loop alive and go on firing in later turns.
  Run("clearInterval(timer);");
}

TEST_F(EventHandlerTick, ATickNeverWaits) {
  // A far timer keeps the loop alive; a waiting turn would block for an hour.
  Run("globalThis.far = setTimeout(() => {}, 3600 * 1000);");
  // Three ticks, so that a wait which starts only after the first turn would show as well.
  for (int i = 0; i < 3; ++i) js::EventHandler::GetInstance().OnTick();
  Run("clearTimeout(far);");
  // Getting this far is the result: a tick that waited for the timer would hang the test instead
  // of failing an expectation.
  SUCCEED();
}

// --- server events through the plug-in manager ---

using V = zavo::_vector3<float>;

// A plug-in registered after the scripts' handler: records what reaches it
// and answers as told.
class LaterPlugin final : public zavo::IEventHandler,
                          public zavo::IConnectionHandler,
                          public zavo::IVehicleHandler,
                          public zavo::ILocalEventHandler,
                          public zavo::IPlayerHandler {
 public:
  // Each getter returns this object, so one recorder receives all four groups of events and keeps
  // them in a single ordered list.
  zavo::IConnectionHandler* GetConnectionHandler() override { return this; }
  zavo::IVehicleHandler* GetVehicleHandler() override { return this; }
  zavo::ILocalEventHandler* GetLocalEventHandler() override { return this; }
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }

  bool OnIncomingConnection(const std::string&, const std::string&, const std::string&, std::uint64_t,
                            std::uint8_t) override {
    // Answers true, so a false result from the manager in these tests comes from the scripts.
    seen.push_back("connection");
    return true;
  }
  bool OnTrailerAttached(zavo::IVehicle*, zavo::IVehicle*, bool) override {
    seen.push_back("trailer");
    return true;
  }
  bool OnLocalEvent(std::uint64_t, const zavo::args_t& args) override {
    // Only the number of arguments is kept: the values are checked on the script side, and this
    // shows that the same list reached the plug-in.
    seen.push_back("local " + std::to_string(args.count));
    return true;
  }
  void OnPlayerRemoteEvent(zavo::IPlayer*, std::uint64_t, const zavo::args_t& args) override {
    seen.push_back("remote " + std::to_string(args.count));
  }

  std::vector<std::string> seen;
};

// Events are raised on the shared plug-in manager, go to the script handler first and then to
// `LaterPlugin`. The script side writes to `log` and the plug-in to `seen`, so a test can compare
// what each was given.
class ServerEvents : public zavo_test::ScriptTest {
 protected:
  ServerEvents() {
    // The static makes this setup run once, in the first test of the fixture, because registering
    // on the shared manager again would deliver each event twice. The script handler is added
    // before the plug-in, and the tests rely on that order. The plug-in is allocated with `new` so
    // that it outlives the fixture object that registered it.
    static LaterPlugin* plugin = [this] {
      playertest::Server::Get();
      qor::PluginManager& manager = *qor::PluginManager::GetInstance();
      manager.AddEventHandler(&js::EventHandler::GetInstance());
      auto* later = new LaterPlugin();
      manager.AddEventHandler(later);
      qor::Player::Bind(zavo_test::InstallEventsModule(isolate, context));
      return later;
    }();
    later = plugin;
    // Plug-in and event store are shared by all tests of the fixture, so whatever an earlier test
    // left in them is dropped.
    later->seen.clear();
    js::EventStore::Get().Clear();
    // `show` prints an entity as a prefix chosen by its kind number and its id, so vehicle 0 is
    // V0, and marks bigints with n. `rec` adds `this` only when it is not null, which is how
    // procedure ids become visible. Strict mode matters here: in a sloppy function a null `this`
    // would turn into the global object and show up in every entry.
    Run("'use strict'; globalThis.log = [];"
        "globalThis.show = (v) => v === null ? 'null' : v === undefined ? 'undefined' :"
        "  typeof v === 'object' && '__typeInt' in Object.getPrototypeOf(v) ? ['P','V','O','Pk','B','Ch','M','C','L','D','Pd'][v.__typeInt] + v.__id :"
        "  typeof v === 'bigint' ? v + 'n' : typeof v === 'string' ? \"'\" + v + \"'\" : typeof v === 'object' ? JSON.stringify(v) : String(v);"
        "globalThis.rec = (tag) => function (...a) { log.push(tag + '(' + a.map(show).join(',') + ')'"
        "  + (this === null ? '' : ' this=' + this)); };");
  }
  // Listeners go first, so destroying the entities calls no script code of the finished test.
  // Kinds 0 to 10 are the eleven that `show` has prefixes for.
  ~ServerEvents() override {
    js::EventStore::Get().Clear();
    for (int kind = 0; kind <= 10; ++kind) worldtest::DestroyAll(static_cast<qor::entity_t>(kind));
    worldtest::SendPath::Get().Flush();
  }

  static qor::PluginManager& Manager() { return *qor::PluginManager::GetInstance(); }
  std::string Log() { return Eval("log.join(' ')"); }
  // Creation itself raises `entityCreated`, so listeners added before this call see the new
  // vehicle.
  static qor::Vehicle* NewVehicle() {
    return qor::CreateEntity<qor::Vehicle>(0xB779A091u, V{}, V{}, std::string(), std::uint8_t{255}, std::uint8_t{0},
                                           std::uint8_t{0}, std::uint8_t{0}, 0u, 0u, 0u);
  }

  LaterPlugin* later;
};


TEST_F(ServerEvents, BuiltInEventsPassTheirValues) {
  // Players get the ids passed to `Join`, hence P3 and P4 in the table. The vehicle, colshape and
  // checkpoint are the first of their kinds and have id 0.
  qor::Player* p = playertest::Join(3);
  qor::Player* killer = playertest::Join(4);
  qor::Vehicle* v = NewVehicle();
  qor::Colshape* c = qor::CreateEntity<qor::Colshape>(0u, qor::ColshapeShape::Sphere(0, 0, 0, 1));
  qor::Checkpoint* ch = qor::CreateEntity<qor::Checkpoint>(1u, V{}, V{}, 0u, std::uint8_t{1}, 1.0f, 0u);
  // All names are listened to at once, so an event that is raised in addition to the expected one
  // appears in the log and fails its row.
  for (const char* name :
       {"entityModelChange", "playerJoin", "playerReady", "playerSpawn", "playerQuit", "playerChat", "playerDeath",
        "playerDamage", "playerWeaponChange", "playerStartEnterVehicle", "playerEnterVehicle",
        "playerStartExitVehicle", "playerExitVehicle", "vehicleDeath", "vehicleSirenToggle", "vehicleHornToggle",
        "vehicleDamage", "playerEnterColshape", "playerExitColshape", "playerEnterCheckpoint",
        "playerExitCheckpoint", "serverShutdown", "__procedureResult", "__procedureFailure"})
    Run(std::string("ev.add('") + name + "', rec('" + name + "'));");
  struct Case {
    // A callable rather than a name, because every manager method has its own parameters. It
    // captures the entities above by reference and runs only inside the loop.
    std::function<void()> raise;
    const char* expected;
  };
  // Quit codes 0, 1 and 2 become words, code 3 raises nothing, and a reason text is passed on only
  // for a kick. A missing killer is left out instead of passed as null. Seat 255 reads as -1, chat
  // text ends at its first zero unit, and a rejected call's id -1 arrives as unsigned 4294967295.
  // Leaving a vehicle raises the start event again before the exit event, and the start event
  // carries no vehicle.
  const Case cases[] = {
      {[&] { Manager().OnEntityModelChange(v, 0xFFFFFFFFu); }, "entityModelChange(V0,4294967295)"},
      {[&] { Manager().OnPlayerJoin(p); }, "playerJoin(P3)"},
      {[&] { Manager().OnPlayerReady(p); }, "playerReady(P3)"},
      {[&] { Manager().OnPlayerSpawn(p); }, "playerSpawn(P3)"},
      {[&] { Manager().OnPlayerQuit(p, 0, "ignored"); }, "playerQuit(P3,'disconnect')"},
      {[&] { Manager().OnPlayerQuit(p, 1, nullptr); }, "playerQuit(P3,'timeout')"},
      {[&] { Manager().OnPlayerQuit(p, 2, nullptr); }, "playerQuit(P3,'kicked')"},
      {[&] { Manager().OnPlayerQuit(p, 2, "spam\xC3\xA9"); }, "playerQuit(P3,'kicked','spam\xC3\xA9')"},
      {[&] { Manager().OnPlayerQuit(p, 3, "x"); }, ""},
      {[&] { Manager().OnPlayerChat(p, std::u16string(u"hi\0there", 8)); }, "playerChat(P3,'hi')"},
      {[&] { Manager().OnPlayerDeath(p, 0xA2719263u, killer); }, "playerDeath(P3,2725352035,P4)"},
      {[&] { Manager().OnPlayerDeath(p, 7, nullptr); }, "playerDeath(P3,7)"},
      {[&] { Manager().OnPlayerDamage(p, 1.5f, 2.25f); }, "playerDamage(P3,1.5,2.25)"},
      {[&] { Manager().OnPlayerWeaponChange(p, 1, 0xFFFFFFFFu); }, "playerWeaponChange(P3,1,4294967295)"},
      {[&] { Manager().OnPlayerStartEnterVehicle(p, v, 255); }, "playerStartEnterVehicle(P3,V0,-1)"},
      {[&] { Manager().OnPlayerEnterVehicle(p, v, 2); }, "playerEnterVehicle(P3,V0,2)"},
      {[&] { Manager().OnPlayerStartExitVehicle(p, v); }, "playerStartExitVehicle(P3)"},
      {[&] { Manager().OnPlayerExitVehicle(p, v); }, "playerStartExitVehicle(P3) playerExitVehicle(P3,V0)"},
      {[&] { Manager().OnVehicleDeath(v, 5, killer); }, "vehicleDeath(V0,5,P4)"},
      {[&] { Manager().OnVehicleDeath(v, 5, nullptr); }, "vehicleDeath(V0,5)"},
      {[&] { Manager().OnVehicleSirenToggle(v, true); }, "vehicleSirenToggle(V0,true)"},
      {[&] { Manager().OnVehicleHornToggle(v, false); }, "vehicleHornToggle(V0,false)"},
      {[&] { Manager().OnVehicleDamage(v, 10.5f, 0); }, "vehicleDamage(V0,10.5,0)"},
      {[&] { Manager().OnPlayerEnterColshape(p, c); }, "playerEnterColshape(P3,C0)"},
      {[&] { Manager().OnPlayerExitColshape(p, c); }, "playerExitColshape(P3,C0)"},
      {[&] { Manager().OnPlayerEnterCheckpoint(p, ch); }, "playerEnterCheckpoint(P3,Ch0)"},
      {[&] { Manager().OnPlayerExitCheckpoint(p, ch); }, "playerExitCheckpoint(P3,Ch0)"},
      {[&] { Manager().OnServerShutdown(); }, "serverShutdown()"},
      {[&] { Manager().OnRejectRpc(p, 99, -1, 3); }, "__procedureFailure(P3,4294967295,3)"},
  };
  for (const Case& c : cases) {
    Run("log = [];");
    c.raise();
    EXPECT_EQ(Log(), c.expected);
  }
}

TEST_F(ServerEvents, ConnectionAndTrailerAnswersFollowExactFalse) {
  qor::Vehicle* v = NewVehicle();
  qor::Vehicle* t = NewVehicle();
  // 2 to the power 63 does not fit a signed 64-bit integer, so scripts see it as
  // -9223372036854775808n.
  const std::uint64_t bigId = std::uint64_t{1} << 63;
  // Nobody listens: accepted, and the plug-in is asked.
  EXPECT_TRUE(Manager().OnIncomingConnection("1.2.3.4", "serial", "club", bigId, 2));
  EXPECT_TRUE(Manager().OnTrailerAttached(v, t, true));
  EXPECT_EQ(later->seen, (std::vector<std::string>{"connection", "trailer"}));

  // Each event gets a recorder, which returns undefined and so does not vote, and a listener that
  // returns the global `answer`. Changing that global changes the vote without registering
  // anything again.
  Run("ev.add('incomingConnection', rec('c')); ev.add('vehicleAttached', rec('t'));"
      "globalThis.answer = undefined; ev.add('incomingConnection', () => answer);"
      "ev.add('vehicleAttached', () => answer);");
  // Most of these are falsy or look like false, yet none refuses: only the boolean false does.
  const char* notRefusing[] = {"undefined", "0", "''", "'false'", "null", "true"};
  for (const char* answer : notRefusing) {
    SCOPED_TRACE(answer);
    Run(std::string("answer = ") + answer + ";");
    EXPECT_TRUE(Manager().OnIncomingConnection("1.2.3.4", "serial", "club", bigId, 2));
    EXPECT_TRUE(Manager().OnTrailerAttached(v, t, false));
  }
  // The first entry comes from the first round of the loop, as nobody listened to the calls before
  // it. The final number 2 is shown to scripts as 'epic'.
  EXPECT_EQ(Eval("log[0]"), "c('1.2.3.4','serial','club',-9223372036854775808n,'epic')");
  EXPECT_EQ(Eval("log[1]"), "t(V0,V1,false)");

  // A throwing listener has no say; a false after it still counts, and the plug-in is not asked.
  later->seen.clear();
  zavo_test::CaptureStdout out;
  // The throwing listener is added after the one that answers false, and its exception does not
  // undo that refusal.
  Run("answer = false; ev.add('incomingConnection', () => { throw new Error('no say'); });");
  EXPECT_FALSE(Manager().OnIncomingConnection("::1", "", "", 1, 0));
  EXPECT_FALSE(Manager().OnTrailerAttached(v, t, true));
  EXPECT_TRUE(later->seen.empty());
  EXPECT_NE(out.Text().find("Error: no say"), std::string::npos);
  // The throwing listener is still registered, so this also shows that an exception alone does not
  // refuse a connection.
  Run("answer = true; log = [];");
  EXPECT_TRUE(Manager().OnIncomingConnection("::1", "", "", 1, 1));
  EXPECT_EQ(Eval("log[0]"), "c('::1','','',1n,'steam')");
}

TEST_F(ServerEvents, ClientEventsProceduresAndLocalEvents) {
  qor::Player* p = playertest::Join(5);
  Run("ev.add('remote', rec('r')); ev.add('playerJoin', rec('join')); ev.addProc('proc', rec('proc'));"
      "ev.addLocal('local', rec('l'));");
  // One cell each for an integer, a float and a string, to follow each type into the scripts.
  std::vector<zavo::arg_t> cells(3);
  cells[0].SetInt32(1);
  cells[1].SetFloat(0.5f);
  cells[2].SetString("three");
  // Built from a count and a pointer into `cells`, so the vector must stay alive and keep its size
  // while `args` is in use.
  const zavo::args_t args{cells.size(), cells.data()};
  const zavo::args_t none{};
  Manager().OnPlayerRemoteEvent(p, qor::NameHash("remote"), args);
  Manager().OnPlayerRemoteEvent(p, qor::NameHash("remote"), none);
  Manager().OnPlayerRemoteEvent(p, qor::NameHash("playerJoin"), args);  // clients cannot raise it
  // The call id reaches the procedure as `this`, read as unsigned: -2147483648 becomes 2147483648.
  Manager().OnReceiveRpc(p, qor::NameHash("proc"), std::numeric_limits<std::int32_t>::min(), args);
  Manager().OnReceiveRpc(p, qor::NameHash("proc"), 7, none);
  // The scripts answer false, so the plug-in after them is asked (and handles it).
  EXPECT_TRUE(Manager().CallLocalEvent(qor::NameHash("local"), args));
  EXPECT_TRUE(Manager().CallLocalEvent(qor::NameHash("local"), none));
  // Nobody listens for procedure results yet, so these two calls must leave no trace in the log.
  Manager().OnResolveRpc(p, 0, 12, args);
  Manager().OnResolveRpc(p, 0, 13, none);
  EXPECT_EQ(Log(),
            "r(P5,1,0.5,'three') r(P5) proc(P5,1,0.5,'three') this=2147483648 proc(P5) this=7 "
            "l(1,0.5,'three') l()");
  Run("log = []; ev.add('__procedureResult', rec('result'));");
  // Of the three values only the first is handed on, after the player and the call id; with no
  // values the listener gets just those two.
  Manager().OnResolveRpc(p, 0, 12, args);
  Manager().OnResolveRpc(p, 0, 13, none);
  EXPECT_EQ(Log(), "result(P5,12,1) result(P5,13)");
  // The third "remote 3" is the `playerJoin` attempt: the scripts' listener was not called, but
  // the plug-in behind it still received the event.
  EXPECT_EQ(later->seen, (std::vector<std::string>{"remote 3", "remote 0", "remote 3", "local 3", "local 0"}));
}

TEST_F(ServerEvents, CommandsReachTheirHandlersUpToTheFirstZeroUnit) {
  qor::Player* p = playertest::Join(1);
  Run("ev.addCommand('hello', rec('hello')); ev.add('playerCommand', rec('cmd'));");
  // The length 9 is given explicitly, since a string built from the literal alone would end at the
  // zero unit and never contain the b.
  Manager().OnPlayerCommand(p, std::u16string(u"hello a\0b", 9));
  Manager().OnPlayerCommand(p, u"Hello");
  EXPECT_EQ(Log(), "hello(P1,'a','a') cmd(P1,'Hello')");
}

TEST_F(ServerEvents, EntitiesGetScriptObjectsThatExpireWithThem) {
  // The test supplies its own `vehicles` collection and fills it from a listener, with kind number
  // 1 picking out vehicles. The recorder is added second.
  Run("qor.vehicles = {}; ev.add('entityCreated', (e) => { if (e.__typeInt === 1) qor.vehicles[e.__id] = e; });"
      "ev.add('entityCreated', rec('created'));");
  qor::Vehicle* v = NewVehicle();
  const std::string id = std::to_string(v->GetId());
  EXPECT_EQ(Log(), "created(V" + id + ")");
  Run("globalThis.kept = qor.vehicles[" + id + "];");
  // Destroying the entity must both clear its entry in the collection and expire the object that
  // `kept` still refers to.
  v->DestroyEntity();
  EXPECT_EQ(Eval("qor.vehicles[" + id + "]"), "undefined");
  EXPECT_EQ(Eval("kept.__id"), "threw Error: Expired multiplayer object has been used");
  EXPECT_FALSE(v->scriptObject);
  // The next vehicle (in recycled memory) gets a new object.
  NewVehicle();
  // The new vehicle has the same id as the old one, so comparing the objects is what tells them
  // apart; the expression then yields the id for the check.
  EXPECT_EQ(Eval("qor.vehicles[" + id + "] !== kept && qor.vehicles[" + id + "].__id"), id);
}

TEST_F(ServerEvents, DestructionWithoutUsableCollectionsStillUntiesTheObject) {
  // No `players` collection yet: the step is skipped (and looked up again next time).
  Run("globalThis.p1 = null; ev.add('entityCreated', (e) => { globalThis.last = e; });");
  // The listener stores the new player's object in `last`, and the next line copies it to `first`
  // before a later player replaces it.
  qor::Player* p = playertest::Join(2);
  Run("globalThis.first = last;");
  zavo_test::CaptureStdout out;
  playertest::Leave(p);
  EXPECT_EQ(Eval("first.__id"), "threw Error: Expired multiplayer object has been used");
  // A collection whose setter throws: reported, never passed on.
  Run("Object.defineProperty(qor, 'players', {configurable: true, value: new Proxy({}, {set() { throw new Error('no set'); }})});");
  // The same id again, now with a `players` collection that throws on every write. The error must
  // not stop the object from being untied.
  p = playertest::Join(2);
  Run("globalThis.second = last;");
  playertest::Leave(p);
  EXPECT_EQ(Eval("second.__id"), "threw Error: Expired multiplayer object has been used");
  EXPECT_NE(out.Text().find("Error: no set"), std::string::npos);
  EXPECT_EQ(Eval("1 + 1"), "2");  // nothing left pending
}

// Classes that refuse to wrap vehicles, as when an entity's memory is reused
// while its old object was never removed.
class RefusingClasses final : public js::EntityClasses {
 public:
  // Keeps only a reference, so the real classes must outlive this object.
  explicit RefusingClasses(js::EntityClasses& real) : real_(real) {}
  // Throws before the real classes are asked, so no object is made for the vehicle. Other kinds
  // wrap as usual, which lets the test use a real player beside it.
  v8::Local<v8::Object> Wrap(v8::Isolate* isolate, qor::Entity& entity) override {
    if (entity.GetType() == qor::entity_t::Vehicle)
      throw std::runtime_error(js::DuplicateObjectText(entity.GetType(), &entity));
    return real_.Wrap(isolate, entity);
  }
  // Forwarded, because objects made through `Wrap` above are tied in the real classes and must be
  // untied there.
  void Remove(v8::Isolate* isolate, qor::Entity& entity) override { real_.Remove(isolate, entity); }
  void ReleaseAll(v8::Isolate* isolate) override { real_.ReleaseAll(isolate); }

 private:
  js::EntityClasses& real_;
};

TEST_F(ServerEvents, AnEntityWhoseWrapWasRefusedIsPassedAsNull) {
  js::EntityClasses* real = js::GetEntityClasses();
  RefusingClasses refusing(*real);
  // Replaces the classes for the whole process, so the real ones are put back before `refusing`
  // goes out of scope and before anything else needs wrapping.
  js::SetEntityClasses(&refusing);
  Run("ev.add('entityCreated', rec('created')); ev.add('playerEnterVehicle', rec('enter')); ev.add('r', rec('r'));");
  EXPECT_THROW(NewVehicle(), std::runtime_error);
  js::SetEntityClasses(real);
  // The exception kept `NewVehicle` from returning a pointer, but the vehicle is in its registry,
  // so it is fetched from there.
  qor::Entity* v = qor::KindRegistry::Of(qor::entity_t::Vehicle).Live()[0];
  EXPECT_FALSE(v->scriptObject);
  qor::Player* p = playertest::Join(0);
  Manager().OnPlayerEnterVehicle(p, static_cast<qor::Vehicle*>(v), 0);
  std::vector<zavo::arg_t> cells(1);
  // An argument names an entity by kind and id, so the handler has to look the vehicle up and then
  // finds it without an object.
  cells[0].SetEntity(1, v->GetId());
  Manager().OnPlayerRemoteEvent(p, qor::NameHash("r"), zavo::args_t{1, cells.data()});
  EXPECT_EQ(Log(), "created(P0) enter(P0,null,0) r(P0,null)");  // the vehicle's creation raised nothing
}

TEST_F(ServerEvents, PromiseJobsAndNextTicksRunBeforeTheDispatchReturns) {
  qor::Player* p = playertest::Join(6);
  // The async listener is registered first, yet its second half is a promise job and runs after
  // the `nextTick` callback, as Node drains next ticks before promise jobs. Both must be done when
  // the dispatch returns: the log is read without any tick in between.
  Run("ev.add('playerJoin', async () => { await Promise.resolve(); log.push('resumed'); });"
      "ev.add('playerJoin', () => process.nextTick(() => log.push('tick')));");
  Manager().OnPlayerJoin(p);
  EXPECT_EQ(Log(), "tick resumed");
}

// A dispatch nested inside a listener's pass (here: a client event raised by
// a listener) does not disturb the outer pass's arguments.
void RaiseInner(const v8::FunctionCallbackInfo<v8::Value>& info) {
  // As many arguments as the outer event has, so a shared argument array would be overwritten from
  // end to end.
  std::vector<zavo::arg_t> cells(20);
  for (zavo::arg_t& cell : cells) cell.SetString("inner");
  auto* player = qor::EntityRegistry<qor::Player>::Get().At(0);
  qor::PluginManager::GetInstance()->OnPlayerRemoteEvent(player, qor::NameHash("inner"),
                                                        zavo::args_t{cells.size(), cells.data()});
}

TEST_F(ServerEvents, NestedDispatchesKeepTheirOwnArgumentArrays) {
  qor::Player* p = playertest::Join(0);
  context->Global()
      ->Set(context, js::NewString(isolate, "raiseInner"),
            v8::FunctionTemplate::New(isolate, RaiseInner)->GetFunction(context).ToLocalChecked())
      .Check();
  // The first outer listener raises the inner event between its own read and the second listener's
  // turn. The second then reads the first and last arguments, which must still be the outer ones.
  Run("ev.add('inner', (p, ...a) => log.push('inner ' + a.length));"
      "ev.add('outer', (p, ...a) => { log.push('first ' + a[19]); raiseInner(); });"
      "ev.add('outer', (p, ...a) => log.push('second ' + a[0] + ' ' + a[19]));");
  std::vector<zavo::arg_t> cells(20);
  // Each cell holds its own index, so the last argument is 19; a mixed-up array would give the
  // text "inner" instead.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i].SetInt32(static_cast<std::int32_t>(i));
  Manager().OnPlayerRemoteEvent(p, qor::NameHash("outer"), zavo::args_t{cells.size(), cells.data()});
  EXPECT_EQ(Log(), "first 19 inner 20 second 0 19");
}

}  // namespace
