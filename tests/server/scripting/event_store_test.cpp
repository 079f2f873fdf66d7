// The event store as scripts and the server meet it: the registration forms of
// the events object and their errors, `call` and `callLocal`, the listener
// calls of client events, local events and procedures (reserved names kept
// from clients, one report per throwing listener, listeners added during a
// pass waiting for the next one), and Clear.

#include "server/scripting/EventStore.h"

#include <algorithm>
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

// Drives the server's event store through a real script runtime, from script code on `ev` and from
// C++ through Store(). Listeners made by the script helper `rec` push their tag, arguments and
// receiver to a global `log`, and the tests compare that log as one string to see who ran, in what
// order and with what. Exceptions are followed separately: a script's own call gets them back,
// while a pass begun by the server prints them to stdout, which the tests capture. The store
// outlives a single test, so the fixture's teardown empties it.
class EventStoreTest : public zavo_test::ScriptTest {
 protected:
  EventStoreTest() {
    zavo_test::InstallEventsModule(isolate, context);
    // The script is strict so that `this` arrives as passed; a sloppy function would see the
    // global object in place of null. `rec` leaves the receiver out just for null, so a plain
    // "f()" in an expected log also proves a null receiver, and an undefined one would show as "
    // this=undefined".
    Run("'use strict'; globalThis.log = [];"
        "globalThis.rec = (tag) => function (...a) { log.push(tag + '(' + a.map(String).join(',') + ')'"
        " + (this === null ? '' : ' this=' + this)); };");
  }
  // Without this, listeners of one test would still be registered when the next one raises the
  // same name, such as 'n'.
  ~EventStoreTest() override { js::EventStore::Get().Clear(); }

  std::string Log() { return Eval("log.join(' ')"); }
  static js::EventStore& Store() { return js::EventStore::Get(); }

  // The server's listener calls, with script values made from `sources`.
  std::vector<v8::Local<v8::Value>> Values(std::initializer_list<const char*> sources) {
    std::vector<v8::Local<v8::Value>> values;
    // Each source runs as a script of its own, so a string needs its inner quotes: "'two'" gives
    // the string two, "1" the number 1.
    for (const char* source : sources) values.push_back(Run(source));
    return values;
  }
};

TEST_F(EventStoreTest, EventsObjectHasSixReadOnlyFunctions) {
  EXPECT_EQ(Eval("Object.keys(ev).join()"), "add,call,addLocal,callLocal,addProc,addCommand");
  // Both assignments must fail silently here: a throw would come back as the result instead of
  // "function".
  EXPECT_EQ(Eval("qor._events = 1; ev.add = 2; qor._events === ev && typeof ev.add"), "function");
  EXPECT_EQ(Eval("ev.add()"), "undefined");
}

TEST_F(EventStoreTest, RegistrationFormsAndTheirErrors) {
  struct Case {
    const char* call;
    const char* result;  // of the call
    // The four names cover the string and index keys the table uses, so a form that fails halfway
    // shows whatever it had already registered.
    const char* reached;  // log after call('a'), call('b'), call('0'), call('n')
  };
  // A table skips values that are no functions and symbol keys, and takes inherited enumerable
  // keys. An index key is refused; since scripts enumerate index keys first, {a: ..., 0: ...}
  // fails at 0 before `a` is reached. A throwing getter ends the walk, so the later `b` is not
  // registered.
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
    // The rows reuse the same names, so a listener left from an earlier row would add to this
    // row's log.
    Store().Clear();
    Run("log = [];");
    EXPECT_EQ(Eval(c.call), c.result);
    Run("ev.call('a'); ev.call('b'); ev.call('0'); ev.call('n');");
    EXPECT_EQ(Log(), c.reached);
  }
}

TEST_F(EventStoreTest, EachRegistrationRunsInOrderOncePerEntry) {
  // The same function registered twice is kept twice and runs at both places, around `g`. The last
  // call, without a name, adds nothing to the log.
  Run("const f = rec('f'); ev.add('n', f); ev.add('n', rec('g')); ev.add('n', f);"
      "ev.call('n', 1, 2); ev.call('n'); ev.call();");
  EXPECT_EQ(Log(), "f(1,2) g(1,2) f(1,2) f() g() f()");
}

TEST_F(EventStoreTest, CallConvertsItsNameAndKeepsLocalEventsApart) {
  // `call` turns its name into a string, so 7 finds '7' and undefined finds 'undefined', whereas
  // `add` refuses a number. The last callLocal('7') logs nothing because '7' was registered with
  // `add`, not `addLocal`.
  Run("ev.add('7', rec('seven')); ev.add('undefined', rec('u')); ev.add('n', rec('event'));"
      "ev.addLocal('n', rec('local'));"
      "ev.call(7); ev.call(undefined); ev.call('n', 'x'); ev.callLocal('n', 'y'); ev.callLocal('7');");
  EXPECT_EQ(Log(), "seven() u() event(x) local(y)");
  // A symbol has no implicit string conversion, so the name itself raises the error before any
  // listener is looked for.
  EXPECT_EQ(Eval("ev.call(Symbol('s'))"), "threw TypeError: Cannot convert a Symbol value to a string");
}

TEST_F(EventStoreTest, AThrowingListenerInsideCallReachesTheCallerAfterTheOthersRan) {
  Run("ev.add('n', rec('a')); ev.add('n', () => { throw new Error('first'); }); ev.add('n', rec('b'));"
      "ev.add('n', () => { throw new Error('second'); }); ev.add('n', rec('c'));");
  CaptureStdout out;
  // The earliest exception is the one kept: 'second' is thrown later in the same pass and is
  // dropped. That c(1) is in the log shows the rethrow waits for the end of the pass.
  EXPECT_EQ(Eval("try { ev.call('n', 1); 'no error' } catch (e) { e.message }"), "first");
  EXPECT_EQ(Log(), "a(1) b(1) c(1)");
  EXPECT_EQ(out.Text(), "");  // the server reports nothing of the script's own call
}

TEST_F(EventStoreTest, ReservedNamesAreKeptFromClients) {
  Run("ev.add('playerJoin', rec('join')); ev.add('custom', rec('custom'));"
      "ev.add('" + std::string(js::kProcedureResultEvent) + "', rec('result'));");
  // The names are raised as if a client had sent them. They come from a variable here, so they are
  // hashed with NameHashRt, which must agree with the hash used at registration for `custom` to be
  // found.
  for (const char* name : {"playerJoin", "custom", "__procedureResult"}) {
    v8::Local<v8::Value> player = Run("'p'");
    Store().CallRemoteWithoutArguments(qor::NameHashRt(name), player);
  }
  EXPECT_EQ(Log(), "custom(p)");
  // The same names raised by the script reach all three listeners. This proves they were
  // registered, so the silence above comes from the client path and not from a failed `add`.
  Run("log = []; ev.call('playerJoin', 'p'); ev.call('custom', 'p'); ev.call('__procedureResult', 'p');");
  EXPECT_EQ(Log(), "join(p) custom(p) result(p)");
  EXPECT_TRUE(js::IsReservedEvent(NameHash("trailerAttached")));
  EXPECT_FALSE(js::IsReservedEvent(NameHash("custom")));
}

TEST_F(EventStoreTest, TheBootstrapScriptListensUnderTheServersInternalNames) {
  std::ifstream file(ZAVO_SOURCE_DIR "/server/scripting/bin/bt.js");
  // A file that cannot be opened gives an empty string, which makes both searches below fail
  // instead of passing unnoticed.
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // This is a plain text search, so the script must keep this exact spelling, single quotes and
  // spacing included. Changing the constant or the script alone breaks the match.
  EXPECT_NE(source.find("result: '" + std::string(js::kProcedureResultEvent) + "'"), std::string::npos);
  EXPECT_NE(source.find("failure: '" + std::string(js::kProcedureFailureEvent) + "'"), std::string::npos);
}

TEST_F(EventStoreTest, ListenerCallsPassValuesAndReceivers) {
  Run("ev.add('remote', rec('r')); ev.addLocal('local', rec('l')); ev.addProc('proc', rec('p1'));"
      "ev.addProc('proc', rec('p2'));");
  std::vector<v8::Local<v8::Value>> values = Values({"'player'", "1", "'two'"});
  Store().CallRemote(NameHash("remote"), values.data(), 3);
  // The pointer starts one value later and the count drops to 2, so the local listener sees 1 and
  // two but not the player.
  Store().CallLocal(NameHash("local"), values.data() + 1, 2);
  Store().CallLocalWithoutArguments(NameHash("local"));
  // The number reaches the listener as `this`. 2147483648 is one above the largest signed 32-bit
  // value, so it would come out negative if it were converted as signed.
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
  // A report is two lines, the position with the exception and then the source line. A thrown
  // string is printed as it is, without the "Error: " that an Error object brings.
  EXPECT_EQ(out.Text(), "undefined:2: Error: boom\n  throw new Error('boom');\nundefined:5: third\nev.add('n', () => { throw 'third'; });\n");
  EXPECT_FALSE(isolate->IsExecutionTerminating());
}

// Termination unwinds the running script with an exception that script code cannot catch, unlike
// an ordinary throw.
void Terminate(const v8::FunctionCallbackInfo<v8::Value>& info) { info.GetIsolate()->TerminateExecution(); }

TEST_F(EventStoreTest, AListenerThatEndsScriptExecutionDoesNotStopTheOthers) {
  context->Global()
      ->Set(context, js::NewString(isolate, "terminate"),
            v8::FunctionTemplate::New(isolate, Terminate)->GetFunction(context).ToLocalChecked())
      .Check();
  // The push after terminate() must not run, yet the next listener must, so the pass has to leave
  // the terminating state behind before it goes on.
  Run("ev.add('n', () => { terminate(); log.push('not reached'); }); ev.add('n', rec('next'));");
  CaptureStdout out;
  Store().CallRemoteWithoutArguments(NameHash("n"), v8::Null(isolate));
  EXPECT_EQ(Log(), "next(null)");
  // Ending execution is not reported like a thrown error.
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
  // `added` runs once here: the copy from the first pass runs, while the copy that `a` registers
  // during this second pass has to wait for a third.
  EXPECT_EQ(Log(), "a b(null) added(null)");
}

TEST_F(EventStoreTest, EveryListenerGetsExactlyItsReceiverAndValues) {
  // Whatever the number of listeners and values: a strict listener sees the
  // receiver as given, no listener sees a value more or less, and neither a
  // listener's own `call` nor a script's Function.prototype.call is used.
  Run("globalThis.seen = (tag) => function () { 'use strict'; log.push(tag + ':' + arguments.length + ':' + this); };"
      "const withOwnCall = seen('own'); withOwnCall.call = () => log.push('own call used');"
      "for (let i = 0; i < 3; ++i) { ev.add('n', seen('e' + i)); ev.addProc('n', seen('p' + i)); }"
      "ev.add('n', withOwnCall); ev.addProc('n', withOwnCall);"
      "globalThis.originalCall = Function.prototype.call;"
      "Function.prototype.call = () => log.push('patched call used');");
  v8::Local<v8::Value> values[12];
  for (int i = 0; i < 12; ++i) values[i] = v8::Integer::New(isolate, i);
  for (int count : {0, 1, 4, 8, 9, 12}) {
    SCOPED_TRACE(count);
    Run("log = [];");
    Store().CallRemote(NameHash("n"), values, count);
    // 4294967295 is the largest unsigned 32-bit value; as a signed number it would show as -1.
    Store().CallProcedure(NameHash("n"), 4294967295u, values, count);
    const std::string n = std::to_string(count);
    // EXPECT_ lets the test go on after a mismatch. An ASSERT_ here could return before
    // Function.prototype.call is put back below.
    EXPECT_EQ(Log(), "e0:" + n + ":null e1:" + n + ":null e2:" + n + ":null own:" + n + ":null p0:" + n +
                         ":4294967295 p1:" + n + ":4294967295 p2:" + n + ":4294967295 own:" + n + ":4294967295");
  }
  Run("Function.prototype.call = originalCall;");  // the runtime is shared with the later tests
}

// Called from a listener, this starts a second server pass while the outer one is still on the
// stack.
void RaiseInner(const v8::FunctionCallbackInfo<v8::Value>& info) {
  js::EventStore::Get().CallRemoteWithoutArguments(NameHash("inner"), v8::Null(info.GetIsolate()));
}
void ClearStore(const v8::FunctionCallbackInfo<v8::Value>&) { js::EventStore::Get().Clear(); }

TEST_F(EventStoreTest, NestedPassesReportAndResumeEachTheirOwnList) {
  const std::pair<const char*, v8::FunctionCallback> natives[] = {{"raiseInner", RaiseInner}, {"clearStore", ClearStore}};
  for (auto [name, callback] : natives)
    context->Global()
        ->Set(context, js::NewString(isolate, name),
              v8::FunctionTemplate::New(isolate, callback)->GetFunction(context).ToLocalChecked())
        .Check();
  // The second outer listener runs the whole inner pass and then throws, and the third runs it
  // again and returns false. For an ordinary event that false stops nothing, so o4 still runs.
  Run("ev.add('inner', rec('i1')); ev.add('inner', () => { throw 'inner throws'; }); ev.add('inner', rec('i3'));"
      "ev.add('outer', rec('o1')); ev.add('outer', () => { raiseInner(); throw 'outer throws'; });"
      "ev.add('outer', () => { raiseInner(); return false; }); ev.add('outer', rec('o4'));");
  {
    // The block ends this capture before the loop below makes captures of its own.
    CaptureStdout out;
    Store().CallRemoteWithoutArguments(NameHash("outer"), Run("'p'"));
    EXPECT_EQ(Log(), "o1(p) i1(null) i3(null) i1(null) i3(null) o4(p)");
    // Each report is its exception's line and the source line (the one line of the script).
    std::vector<std::string> reports;
    const std::string text = out.Text();
    // Even lines hold the exception and odd ones the source text. If the last newline is missing,
    // `end` is npos, substr takes the rest of the text and the loop ends.
    for (std::size_t at = 0, line = 0; at < text.size(); ++line) {
      const std::size_t end = text.find('\n', at);
      if (line % 2 == 0) reports.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_EQ(reports, (std::vector<std::string>{"undefined:1: inner throws", "undefined:1: outer throws",
                                                 "undefined:1: inner throws"}));
  }
  // A false before or after a throwing listener still counts; a throw has no say.
  struct Case {
    const char* listeners;
    bool result;
  };
  // Just the exact value false refuses the connection; 0, null and undefined do not, and neither
  // does a pass in which every listener throws.
  const Case cases[] = {
      {"() => false, () => { throw 1; }, () => true", false},
      {"() => { throw 1; }, () => false", false},
      {"() => true, () => { throw 1; }", true},
      {"() => { throw 1; }, () => { throw 2; }", true},
      {"() => undefined, () => 0, () => null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listeners);
    Store().Clear();
    Run(std::string("for (const f of [") + c.listeners + "]) ev.add('incomingConnection', f);");
    // Keeps the reports of the throwing listeners out of the test output; their text is not
    // checked here.
    CaptureStdout out;
    EXPECT_EQ(Store().EmitIncomingConnection("ip", "serial", "club", 1, v8::Null(isolate)), c.result);
  }
  // The store cleared by a listener of a built-in event: the pass stops after it.
  Store().Clear();
  // Unlike an ordinary addition, which leaves the running pass alone, clearing cuts it short: `c`
  // was in the list when the pass began but does not run.
  Run("log = []; ev.add('playerJoin', rec('a')); ev.add('playerJoin', () => { log.push('clears'); clearStore(); });"
      "ev.add('playerJoin', rec('c'));");
  Store().EmitPlayerJoin(Run("'p'"));
  EXPECT_EQ(Log(), "a(p) clears");
}

TEST_F(EventStoreTest, NamesWithoutListenersLeaveTheStoreAsItWas) {
  Run("ev.add('n', rec('f'));");
  const std::size_t names = Store().RemoteNameCount();
  Store().CallRemoteWithoutArguments(NameHash("nobody"), v8::Null(isolate));
  // A null value pointer is accepted together with a count of 0.
  Store().CallRemote(NameHash("nobody"), nullptr, 0);
  EXPECT_FALSE(Store().HasRemoteListeners(NameHash("nobody")));
  // A lookup that made an empty entry for an unknown name would raise this count.
  EXPECT_EQ(Store().RemoteNameCount(), names);
  EXPECT_EQ(Log(), "");
}

TEST_F(EventStoreTest, ClearEmptiesEverythingAndTheBuiltInEventsStillWork) {
  Run("ev.add('playerJoin', rec('old')); ev.add('n', rec('old')); ev.addLocal('n', rec('old'));"
      "ev.addProc('n', rec('old')); ev.addCommand('n', rec('old'));");
  // Raised before Clear on purpose, so that a list already used by the built-in event has to be
  // emptied too. Its "old" entry is removed by the log reset below.
  Store().EmitPlayerJoin(v8::Null(isolate));  // keeps its list
  Store().Clear();
  Run("log = [];");
  // One raise for each kind of registration made above: built-in, remote, local, procedure and
  // command. A kind that Clear missed would log "old".
  Store().EmitPlayerJoin(v8::Null(isolate));
  Store().CallRemoteWithoutArguments(NameHash("n"), v8::Null(isolate));
  Store().CallLocalWithoutArguments(NameHash("n"));
  Store().CallProcedureWithoutArguments(NameHash("n"), 1, v8::Null(isolate));
  Store().DispatchCommand(v8::Null(isolate), u"n");
  Run("ev.call('n'); ev.callLocal('n');");
  EXPECT_EQ(Log(), "");
  Run("ev.add('playerJoin', rec('new'));");
  // The built-in event has to find the list filled after Clear, and the old listener must not come
  // back with it.
  Store().EmitPlayerJoin(Run("'p'"));
  EXPECT_EQ(Log(), "new(p)");
}

}  // namespace
