// Client remote events of three values (Int32, Float, String) through the
// plug-in manager into 1 and 10 script listeners, events per second. Anchors
// in the same runtime and run: the runtime's own EventEmitter emitting the
// same values to the same number of listeners, called from C++ once per event
// (the crossing a dispatch makes, with the values made from native ones), and
// a loop of such emits inside JavaScript (no crossing at all, the ceiling).
// A third row puts the native emit inside the callback scope that every
// dispatch must open, to show what that scope costs by itself.

#include <benchmark/benchmark.h>
#include <node.h>

#include <string>
#include <vector>

#include "server/PluginManager.h"
#include "server/common/NameHash.h"
#include "server/network/SendQueues.h"
#include "server/scripting/Embedding.h"
#include "server/scripting/EventHandler.h"
#include "server/scripting/EventStore.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/Runtime.h"
#include "server/world/EntityCreation.h"
#include "server/world/GameState.h"
#include "server/world/Player.h"
#include "tests/server/network/CountingSink.h"

namespace {

constexpr std::uint16_t kSender = 3;
constexpr std::uint64_t kEvent = qor::NameHash("bench");

v8::Isolate* Isolate() { return js::CurrentIsolate(); }

v8::Local<v8::Value> Run(const std::string& source) {
  v8::Isolate* isolate = Isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::TryCatch caught(isolate);
  v8::Local<v8::Value> result;
  if (!v8::Script::Compile(context, js::NewString(isolate, source)).ToLocalChecked()->Run(context).ToLocal(&result)) {
    v8::String::Utf8Value text(isolate, caught.Exception());
    std::fprintf(stderr, "script failed: %s\n", *text);
    std::abort();
  }
  return result;
}

// A running server as far as a remote event needs it: the game state, the
// send path, the scripts' event handler first, the module object with the
// events object and the entity classes, and one joined player with his
// script object.
struct Server {
  Server() : sink(64) {
    qor::InitializeGameState(qor::WorldState::GetInstance());
    server::SendPathSettings settings;
    server::ReserveSendPath(settings, &sink);
    qor::PluginManager::GetInstance()->AddEventHandler(&js::EventHandler::GetInstance());
    v8::Isolate* isolate = Isolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> module = v8::Object::New(isolate);
    js::CreateEventsObject(module);
    qor::Player::Bind(module);
    context->Global()->Set(context, js::NewString(isolate, "qor"), module).Check();
    player = qor::CreateEntity<qor::Player>(kSender, std::string("bench"), std::string("club"), std::string("serial"),
                                            std::uint64_t{1}, std::string_view("127.0.0.1"), std::uint16_t{0}, false,
                                            std::uint8_t{0});
    Run("globalThis.total = 0;"
        "globalThis.listener = (p, a, b, c) => { total += a; };"
        "globalThis.emitter = new (require('events'))();"
        "emitter.setMaxListeners(100);"
        "globalThis.emitLoop = (n, p) => { for (let i = 0; i < n; ++i) emitter.emit('bench', p, 1, 1.5, 'text'); };");
  }
  nettest::CountingSink sink;
  qor::Player* player = nullptr;
};

Server& GetServer() {
  static Server server;
  return server;
}

// Exactly `count` listeners of "bench", both in the event store and on the emitter.
void SetListeners(int count) {
  js::EventStore::Get().Clear();
  Run("emitter.removeAllListeners('bench'); for (let i = 0; i < " + std::to_string(count) +
      "; ++i) { qor._events.add('bench', listener); emitter.on('bench', listener); } total = 0;");
}

bool TotalIs(std::int64_t expected) {
  return Run("total")->IntegerValue(Isolate()->GetCurrentContext()).FromJust() == expected;
}

std::vector<zavo::arg_t> ThreeValues() {
  std::vector<zavo::arg_t> values(3);
  values[0].SetInt32(1);
  values[1].SetFloat(1.5f);
  values[2].SetString("text");
  return values;
}

void BM_RemoteEventToScripts(benchmark::State& state) {
  Server& server = GetServer();
  const int listeners = static_cast<int>(state.range(0));
  SetListeners(listeners);
  std::vector<zavo::arg_t> values = ThreeValues();
  const zavo::args_t args{values.size(), values.data()};
  qor::PluginManager& manager = *qor::PluginManager::GetInstance();
  for (auto _ : state) manager.OnPlayerRemoteEvent(server.player, kEvent, args);
  if (!TotalIs(state.iterations() * listeners)) state.SkipWithError("listeners missed events");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteEventToScripts)->Arg(1)->Arg(10);

void BM_Anchor_EmitterFromNative(benchmark::State& state) {
  Server& server = GetServer();
  const int listeners = static_cast<int>(state.range(0));
  SetListeners(listeners);
  std::vector<zavo::arg_t> values = ThreeValues();
  v8::Isolate* isolate = Isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> emitter = Run("emitter").As<v8::Object>();
  v8::Local<v8::Function> emit = Run("emitter.emit").As<v8::Function>();
  v8::Local<v8::String> name = js::NewString(isolate, "bench");
  v8::Local<v8::Value> player = Run("({})");  // a plain object stands for the player
  (void)server;
  for (auto _ : state) {
    v8::HandleScope scope(isolate);
    v8::Local<v8::Value> argv[] = {name, player, v8::Integer::New(isolate, values[0].AsInt32()),
                                   v8::Number::New(isolate, values[1].AsFloat()),
                                   v8::String::NewFromUtf8(isolate, values[2].Bytes()).ToLocalChecked()};
    benchmark::DoNotOptimize(emit->Call(context, emitter, 5, argv));
  }
  if (!TotalIs(state.iterations() * listeners)) state.SkipWithError("listeners missed events");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Anchor_EmitterFromNative)->Arg(1)->Arg(10);

// The same emit inside the runtime's callback scope, which every dispatch of
// the server opens so that its listeners' promise jobs and next-tick
// callbacks run before it returns: the part of the gap to the plain emit
// that comes with that guarantee.
void BM_Anchor_EmitterFromNativeInCallbackScope(benchmark::State& state) {
  GetServer();
  const int listeners = static_cast<int>(state.range(0));
  SetListeners(listeners);
  std::vector<zavo::arg_t> values = ThreeValues();
  v8::Isolate* isolate = Isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> emitter = Run("emitter").As<v8::Object>();
  v8::Local<v8::Function> emit = Run("emitter.emit").As<v8::Function>();
  v8::Local<v8::String> name = js::NewString(isolate, "bench");
  v8::Local<v8::Value> player = Run("({})");
  v8::Local<v8::Object> resource = v8::Object::New(isolate);
  for (auto _ : state) {
    v8::HandleScope scope(isolate);
    node::CallbackScope callbackScope(isolate, resource, {0, 0});
    v8::Local<v8::Value> argv[] = {name, player, v8::Integer::New(isolate, values[0].AsInt32()),
                                   v8::Number::New(isolate, values[1].AsFloat()),
                                   v8::String::NewFromUtf8(isolate, values[2].Bytes()).ToLocalChecked()};
    benchmark::DoNotOptimize(emit->Call(context, emitter, 5, argv));
  }
  if (!TotalIs(state.iterations() * listeners)) state.SkipWithError("listeners missed events");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Anchor_EmitterFromNativeInCallbackScope)->Arg(1)->Arg(10);

void BM_Anchor_EmitLoopInScript(benchmark::State& state) {
  GetServer();
  const int listeners = static_cast<int>(state.range(0));
  SetListeners(listeners);
  v8::Isolate* isolate = Isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Function> loop = Run("emitLoop").As<v8::Function>();
  constexpr int kBatch = 1000;
  v8::Local<v8::Value> argv[] = {v8::Integer::New(isolate, kBatch), v8::Object::New(isolate)};
  for (auto _ : state) {
    v8::HandleScope scope(isolate);
    benchmark::DoNotOptimize(loop->Call(context, context->Global(), 2, argv));
  }
  if (!TotalIs(state.iterations() * kBatch * listeners)) state.SkipWithError("listeners missed events");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Anchor_EmitLoopInScript)->Arg(1)->Arg(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<std::string> args{argc > 0 ? argv[0] : "event_dispatch_bench", "--eval", ""};
  js::StartRuntime(args, [](v8::Isolate* isolate, node::MultiIsolatePlatform*, node::Environment*) {
    js::SetCurrentIsolate(isolate);
    v8::HandleScope scope(isolate);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  });
  return 0;
}
