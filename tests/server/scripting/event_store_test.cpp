// The event store as scripts and the server meet it: the registration forms of
// the events object and their errors, `call` and `callLocal`, the listener
// calls of client events, local events and procedures (reserved names kept
// from clients, one report per throwing listener, listeners added during a
// pass waiting for the next one), and Clear.

#include "server/scripting/EventStore.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/CaptureStdout.h"
#include "server/common/NameHash.h"
#include "server/scripting/EventNames.h"
#include "server/scripting/EventsTestSupport.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"

namespace {

using qor::NameHash;
using zavo_test::CaptureStdout;

class EventStoreTest : public zavo_test::ScriptTest {
 protected:
  EventStoreTest() {
    zavo_test::InstallEventsModule(isolate, context);
    Run("'use strict'; globalThis.log = [];"
        "globalThis.rec = (tag) => function (...a) { log.push(tag + '(' + a.map(String).join(',') + ')'"
        " + (this === null ? '' : ' this=' + this)); };");
  }
  ~EventStoreTest() override { js::EventStore::Get().Clear(); }

  std::string Log() { return Eval("log.join(' ')"); }
  static js::EventStore& Store() { return js::EventStore::Get(); }

  // The server's listener calls, with script values made from `sources`.
  std::vector<v8::Local<v8::Value>> Values(std::initializer_list<const char*> sources) {
    std::vector<v8::Local<v8::Value>> values;
    for (const char* source : sources) values.push_back(Run(source));
    return values;
  }
};

TEST_F(EventStoreTest, EventsObjectHasSixReadOnlyFunctions) {
  EXPECT_EQ(Eval("Object.keys(ev).join()"), "add,call,addLocal,callLocal,addProc,addCommand");
  EXPECT_EQ(Eval("qor._events = 1; ev.add = 2; qor._events === ev && typeof ev.add"), "function");
  EXPECT_EQ(Eval("ev.add()"), "undefined");
}

TEST_F(EventStoreTest, RegistrationFormsAndTheirErrors) {
  struct Case {
    const char* call;
    const char* result;  // of the call
    const char* reached;  // log after call('a'), call('b'), call('0'), call('n')
  };
  const Case cases[] = {
      {"ev.add('n', rec('f'))", "undefined", "f()"},
      {"ev.add('n', 5)", "threw Error: expected Object", ""},
      {"ev.add('n', rec('f'), 1)", "threw Error: expected Object", ""},
      {"ev.add(5)", "threw Error: expected Object", ""},
      {"ev.add({a: rec('f'), b: 3})", "undefined", "f()"},
      {"ev.add(Object.create({a: rec('g')}))", "undefined", "g()"},
      {"ev.add({a: rec('f'), 0: rec('h')})", "threw Error: expected String", ""},
      {"ev.add([rec('f')])", "threw Error: expected String", ""},
      {"ev.add({get a() { throw new Error('getter'); }, b: rec('f')})", "threw Error: getter", ""},
      {"ev.add({[Symbol('s')]: rec('f'), b: rec('k')})", "undefined", "k()"},
      {"ev.add(rec('f'))", "undefined", ""},  // a function as a table: no enumerable keys
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Store().Clear();
    Run("log = [];");
    EXPECT_EQ(Eval(c.call), c.result);
    Run("ev.call('a'); ev.call('b'); ev.call('0'); ev.call('n');");
    EXPECT_EQ(Log(), c.reached);
  }
}

TEST_F(EventStoreTest, EachRegistrationRunsInOrderOncePerEntry) {
  Run("const f = rec('f'); ev.add('n', f); ev.add('n', rec('g')); ev.add('n', f);"
      "ev.call('n', 1, 2); ev.call('n'); ev.call();");
  EXPECT_EQ(Log(), "f(1,2) g(1,2) f(1,2) f() g() f()");
}

TEST_F(EventStoreTest, CallConvertsItsNameAndKeepsLocalEventsApart) {
  Run("ev.add('7', rec('seven')); ev.add('undefined', rec('u')); ev.add('n', rec('event'));"
      "ev.addLocal('n', rec('local'));"
      "ev.call(7); ev.call(undefined); ev.call('n', 'x'); ev.callLocal('n', 'y'); ev.callLocal('7');");
  EXPECT_EQ(Log(), "seven() u() event(x) local(y)");
  EXPECT_EQ(Eval("ev.call(Symbol('s'))"), "threw TypeError: Cannot convert a Symbol value to a string");
}

TEST_F(EventStoreTest, AThrowingListenerInsideCallReachesTheCallerAfterTheOthersRan) {
  Run("ev.add('n', rec('a')); ev.add('n', () => { throw new Error('first'); }); ev.add('n', rec('b'));"
      "ev.add('n', () => { throw new Error('second'); }); ev.add('n', rec('c'));");
  CaptureStdout out;
  EXPECT_EQ(Eval("try { ev.call('n', 1); 'no error' } catch (e) { e.message }"), "first");
  EXPECT_EQ(Log(), "a(1) b(1) c(1)");
  EXPECT_EQ(out.Text(), "");  // the server reports nothing of the script's own call
}

TEST_F(EventStoreTest, ReservedNamesAreKeptFromClients) {
  Run("ev.add('playerJoin', rec('join')); ev.add('custom', rec('custom'));"
      "ev.add('" + std::string(js::kProcedureResultEvent) + "', rec('result'));");
  for (const char* name : {"playerJoin", "custom", "__procedureResult"}) {
    v8::Local<v8::Value> player = Run("'p'");
    Store().CallRemoteWithoutArguments(qor::NameHashRt(name), player);
  }
  EXPECT_EQ(Log(), "custom(p)");
  Run("log = []; ev.call('playerJoin', 'p'); ev.call('custom', 'p'); ev.call('__procedureResult', 'p');");
  EXPECT_EQ(Log(), "join(p) custom(p) result(p)");
  EXPECT_TRUE(js::IsReservedEvent(NameHash("trailerAttached")));
  EXPECT_FALSE(js::IsReservedEvent(NameHash("custom")));
}

TEST_F(EventStoreTest, TheBootstrapScriptListensUnderTheServersInternalNames) {
  std::ifstream file(ZAVO_SOURCE_DIR "/server/scripting/bin/bt.js");
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(source.find("result: '" + std::string(js::kProcedureResultEvent) + "'"), std::string::npos);
  EXPECT_NE(source.find("failure: '" + std::string(js::kProcedureFailureEvent) + "'"), std::string::npos);
}

TEST_F(EventStoreTest, ListenerCallsPassValuesAndReceivers) {
  Run("ev.add('remote', rec('r')); ev.addLocal('local', rec('l')); ev.addProc('proc', rec('p1'));"
      "ev.addProc('proc', rec('p2'));");
  std::vector<v8::Local<v8::Value>> values = Values({"'player'", "1", "'two'"});
  Store().CallRemote(NameHash("remote"), values.data(), 3);
  Store().CallLocal(NameHash("local"), values.data() + 1, 2);
  Store().CallLocalWithoutArguments(NameHash("local"));
  Store().CallProcedure(NameHash("proc"), 2147483648u, values.data(), 2);
  Store().CallProcedureWithoutArguments(NameHash("proc"), 7, values[0]);
  EXPECT_EQ(Log(),
            "r(player,1,two) l(1,two) l() p1(player,1) this=2147483648 p2(player,1) this=2147483648 "
            "p1(player) this=7 p2(player) this=7");
}

TEST_F(EventStoreTest, AThrowingListenerIsReportedOnceAndTheOthersRun) {
  Run("ev.add('n', function first() {\n  throw new Error('boom');\n});\n"
      "ev.add('n', rec('second'));\nev.add('n', () => { throw 'third'; });");
  CaptureStdout out;
  Store().CallRemoteWithoutArguments(NameHash("n"), v8::Null(isolate));
  EXPECT_EQ(Log(), "second(null)");
  EXPECT_EQ(out.Text(), "undefined:2: Error: boom\n  throw new Error('boom');\nundefined:5: third\nev.add('n', () => { throw 'third'; });\n");
  EXPECT_FALSE(isolate->IsExecutionTerminating());
}

void Terminate(const v8::FunctionCallbackInfo<v8::Value>& info) { info.GetIsolate()->TerminateExecution(); }

TEST_F(EventStoreTest, AListenerThatEndsScriptExecutionDoesNotStopTheOthers) {
  context->Global()
      ->Set(context, js::NewString(isolate, "terminate"),
            v8::FunctionTemplate::New(isolate, Terminate)->GetFunction(context).ToLocalChecked())
      .Check();
  Run("ev.add('n', () => { terminate(); log.push('not reached'); }); ev.add('n', rec('next'));");
  CaptureStdout out;
  Store().CallRemoteWithoutArguments(NameHash("n"), v8::Null(isolate));
  EXPECT_EQ(Log(), "next(null)");
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(Eval("1 + 1"), "2");  // the runtime goes on
}

TEST_F(EventStoreTest, AListenerAddedDuringAPassRunsFromTheNextOne) {
  // The first listener also registers many new names, so the maps grow while
  // the pass goes on; the pass's own list stays intact.
  Run("ev.add('n', () => { log.push('a'); ev.add('n', rec('added'));"
      "  for (let i = 0; i < 300; ++i) { ev.add('other' + i, rec('o')); ev.addProc('p' + i, rec('o')); } });"
      "ev.add('n', rec('b'));");
  Store().CallRemoteWithoutArguments(NameHash("n"), v8::Null(isolate));
  EXPECT_EQ(Log(), "a b(null)");
  Run("log = [];");
  Store().CallRemoteWithoutArguments(NameHash("n"), v8::Null(isolate));
  EXPECT_EQ(Log(), "a b(null) added(null)");
}

TEST_F(EventStoreTest, NamesWithoutListenersLeaveTheStoreAsItWas) {
  Run("ev.add('n', rec('f'));");
  const std::size_t names = Store().RemoteNameCount();
  Store().CallRemoteWithoutArguments(NameHash("nobody"), v8::Null(isolate));
  Store().CallRemote(NameHash("nobody"), nullptr, 0);
  EXPECT_FALSE(Store().HasRemoteListeners(NameHash("nobody")));
  EXPECT_EQ(Store().RemoteNameCount(), names);
  EXPECT_EQ(Log(), "");
}

TEST_F(EventStoreTest, ClearEmptiesEverythingAndTheBuiltInEventsStillWork) {
  Run("ev.add('playerJoin', rec('old')); ev.add('n', rec('old')); ev.addLocal('n', rec('old'));"
      "ev.addProc('n', rec('old')); ev.addCommand('n', rec('old'));");
  Store().EmitPlayerJoin(v8::Null(isolate));  // keeps its list
  Store().Clear();
  Run("log = [];");
  Store().EmitPlayerJoin(v8::Null(isolate));
  Store().CallRemoteWithoutArguments(NameHash("n"), v8::Null(isolate));
  Store().CallLocalWithoutArguments(NameHash("n"));
  Store().CallProcedureWithoutArguments(NameHash("n"), 1, v8::Null(isolate));
  Store().DispatchCommand(v8::Null(isolate), u"n");
  Run("ev.call('n'); ev.callLocal('n');");
  EXPECT_EQ(Log(), "");
  Run("ev.add('playerJoin', rec('new'));");
  Store().EmitPlayerJoin(Run("'p'"));
  EXPECT_EQ(Log(), "new(p)");
}

}  // namespace
