// Script calls into the entity API, per second, with the shipped bootstrap
// script run once in the embedded runtime: reading a vehicle's `position`
// (the bootstrap's accessor over getPosition and the shared buffer) and its
// `dimension`, and creating and destroying a vehicle with `new Vehicle(...)`
// and `destroy()`. Each loop runs inside JavaScript; the anchor beside it is
// the same loop on a plain JavaScript object (a Map insert and delete for
// the creation) in the same runtime, so the result reads as a ratio.
//
// The pools' three enumerations (`_toArray`, `_forEachInDimension`,
// `_forEachInRange`) are called in a script loop twice: through a pool bound
// as the server binds it (ordinary and fast entry) and through the same
// ordinary entry alone. The runtime runs with --turbo-fast-api-calls, without
// which the engine never takes a fast entry (the server does not set it), so
// the two rows are the fast entry beside the ordinary one.
//
// The checked creation form `qor.vehicles.new(model, position, options)` runs
// beside the pool's native creation with the same values.

#include <benchmark/benchmark.h>
#include <node.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/PluginManager.h"
#include "server/network/SendQueues.h"
#include "server/scripting/Embedding.h"
#include "server/scripting/EventHandler.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/Runtime.h"
#include "server/scripting/ScriptPools.h"
#include "server/scripting/SharedBuffer.h"
#include "server/world/EntityRegistry.h"
#include "server/world/GameState.h"
#include "server/world/Vehicle.h"
#include "tests/server/network/CountingSink.h"

namespace {

constexpr int kBatch = 1000;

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

void Global(const char* name, v8::FunctionCallback callback) {
  v8::Isolate* isolate = Isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  context->Global()
      ->Set(context, js::NewString(isolate, name),
            v8::FunctionTemplate::New(isolate, callback)->GetFunction(context).ToLocalChecked())
      .Check();
}

// The game state, the send path, the scripts' event handler and the shipped
// bootstrap (so `qor` is what a server's scripts see), one vehicle, and the
// loops in script.
struct Server {
  Server() : sink(1 << 16) {
    qor::InitializeGameState(qor::WorldState::GetInstance());
    server::SendPathSettings settings;
    server::ReserveSendPath(settings, &sink);
    qor::PluginManager::GetInstance()->AddEventHandler(&js::EventHandler::GetInstance());
    Global("__setupQOR", js::SetupModules);
    Global("__setupAB", qor::SetupArrayBuffer);
    std::ifstream in(ZAVO_SOURCE_DIR "/server/scripting/bin/bt.js", std::ios::binary);
    Run({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    Run("globalThis.vehicle = new qor.Vehicle(0x1234, [1, 2, 3], 0, 'BENCH', 255, false, true, 0, 0, 0, 0);"
        "globalThis.plain = {position: {x: 1, y: 2, z: 3}, dimension: 0};"
        "globalThis.sum = 0;"
        "globalThis.readPositions = (e, n) => { for (let i = 0; i < n; ++i) sum += e.position.x; };"
        "globalThis.readDimensions = (e, n) => { for (let i = 0; i < n; ++i) sum += e.dimension; };"
        "globalThis.createDestroy = (n) => { for (let i = 0; i < n; ++i)"
        "  new qor.Vehicle(0x1234, [i, 0, 0], 0, 'BENCH', 255, false, true, 0, 0, 0, 0).destroy(); };"
        "globalThis.nativeCreateDestroy = (n) => { for (let i = 0; i < n; ++i)"
        "  qor._vehicles._new(0x1234, [i, 0, 0], 0, 'BENCH', 255, false, true, 0, 0, 0, 0).destroy(); };"
        "globalThis.checkedCreateDestroy = (n) => { for (let i = 0; i < n; ++i)"
        "  qor.vehicles.new(0x1234, [i, 0, 0], {numberPlate: 'BENCH', engine: true}).destroy(); };"
        "globalThis.store = new Map(); globalThis.nextId = 0;"
        "globalThis.plainCreateDestroy = (n) => { for (let i = 0; i < n; ++i) {"
        "  const id = nextId++ & 0xFFFF;"
        "  store.set(id, {model: 0x1234, position: {x: i, y: 0, z: 0}, heading: 0, plate: 'BENCH', dimension: 0});"
        "  store.delete(id); } };"
        "globalThis.toArray = (p, n) => { for (let i = 0; i < n; ++i) p._toArray(); };"
        "globalThis.inDimension = (p, n) => { for (let i = 0; i < n; ++i) p._forEachInDimension(); };"
        "globalThis.inRange = (p, n) => { for (let i = 0; i < n; ++i) p._forEachInRange(); };");
    BindEnumerationPools();
  }
  // `fastPool`: the vehicles' pool as the server binds it; `slowPool`: the
  // same three ordinary entries without fast ones.
  static void BindEnumerationPools() {
    v8::Isolate* isolate = Isolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    qor::ScriptPool<qor::Vehicle>::Bind(context->Global(), "fastPool", {});
    v8::Local<v8::Object> slow = v8::Object::New(isolate);
    const auto define = [&](const char* name, v8::FunctionCallback callback) {
      slow->Set(context, js::NewString(isolate, name),
                v8::FunctionTemplate::New(isolate, callback, {}, {}, 0, v8::ConstructorBehavior::kThrow)
                    ->GetFunction(context)
                    .ToLocalChecked())
          .Check();
    };
    define("_toArray", &qor::ScriptPool<qor::Vehicle>::ToArray);
    define("_forEachInDimension", &qor::ScriptPool<qor::Vehicle>::ForEachInDimension);
    define("_forEachInRange", &qor::ScriptPool<qor::Vehicle>::ForEachInRange);
    context->Global()->Set(context, js::NewString(isolate, "slowPool"), slow).Check();
  }
  nettest::CountingSink sink;
};

Server& GetServer() {
  static Server server;
  return server;
}

// Runs `loop(receiver, kBatch)` (or `loop(kBatch)`) per iteration.
void RunLoop(benchmark::State& state, const char* loop, const char* receiver, bool flush = false) {
  GetServer();
  v8::Isolate* isolate = Isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Function> function = Run(loop).As<v8::Function>();
  std::vector<v8::Local<v8::Value>> argv;
  if (receiver != nullptr) argv.push_back(Run(receiver));
  argv.push_back(v8::Integer::New(isolate, kBatch));
  for (auto _ : state) {
    v8::HandleScope scope(isolate);
    if (function->Call(context, context->Global(), static_cast<int>(argv.size()), argv.data()).IsEmpty()) {
      state.SkipWithError("the loop threw");
      break;
    }
    // Each destroy queues a message; the main loop would send them at the end of its iteration.
    if (flush) server::FlushOutgoing();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_VehiclePosition(benchmark::State& state) { RunLoop(state, "readPositions", "vehicle"); }
BENCHMARK(BM_VehiclePosition);
void BM_Anchor_PlainObjectPosition(benchmark::State& state) { RunLoop(state, "readPositions", "plain"); }
BENCHMARK(BM_Anchor_PlainObjectPosition);

void BM_VehicleDimension(benchmark::State& state) { RunLoop(state, "readDimensions", "vehicle"); }
BENCHMARK(BM_VehicleDimension);
void BM_Anchor_PlainObjectDimension(benchmark::State& state) { RunLoop(state, "readDimensions", "plain"); }
BENCHMARK(BM_Anchor_PlainObjectDimension);

// A loop that creates and destroys vehicles; only the first vehicle may be left.
void RunCreation(benchmark::State& state, const char* loop) {
  RunLoop(state, loop, nullptr, true);
  if (qor::EntityRegistry<qor::Vehicle>::Get().Count() != 1) state.SkipWithError("vehicles were left behind");
}

void BM_NewVehicleAndDestroy(benchmark::State& state) { RunCreation(state, "createDestroy"); }
BENCHMARK(BM_NewVehicleAndDestroy);
void BM_Anchor_PlainObjectInMap(benchmark::State& state) { RunLoop(state, "plainCreateDestroy", nullptr); }
BENCHMARK(BM_Anchor_PlainObjectInMap);

// The shared buffer's word 0 after an enumeration: how many ids it listed.
std::uint32_t ListedCount() {
  std::uint32_t count = 0;
  std::memcpy(&count, qor::ScriptSharedBuffer::Get().data, sizeof count);
  return count;
}

// An enumeration loop. The buffer holds both a call's query and its result,
// so the queries of the dimension and range loops are what the call before
// left there: the same sequence for both entries. The list of all must have
// found the one vehicle.
void RunEnumeration(benchmark::State& state, const char* loop, const char* pool) {
  RunLoop(state, loop, pool);
  if (std::strcmp(loop, "toArray") == 0 && ListedCount() != 1)
    state.SkipWithError("the enumeration listed the wrong count");
}

void BM_PoolToArray_FastEntry(benchmark::State& state) { RunEnumeration(state, "toArray", "fastPool"); }
BENCHMARK(BM_PoolToArray_FastEntry);
void BM_PoolToArray_OrdinaryEntry(benchmark::State& state) { RunEnumeration(state, "toArray", "slowPool"); }
BENCHMARK(BM_PoolToArray_OrdinaryEntry);
void BM_PoolInDimension_FastEntry(benchmark::State& state) { RunEnumeration(state, "inDimension", "fastPool"); }
BENCHMARK(BM_PoolInDimension_FastEntry);
void BM_PoolInDimension_OrdinaryEntry(benchmark::State& state) { RunEnumeration(state, "inDimension", "slowPool"); }
BENCHMARK(BM_PoolInDimension_OrdinaryEntry);
void BM_PoolInRange_FastEntry(benchmark::State& state) { RunEnumeration(state, "inRange", "fastPool"); }
BENCHMARK(BM_PoolInRange_FastEntry);
void BM_PoolInRange_OrdinaryEntry(benchmark::State& state) { RunEnumeration(state, "inRange", "slowPool"); }
BENCHMARK(BM_PoolInRange_OrdinaryEntry);

// The author's checked form (model, position, options) beside the pool's own
// creation with the same eleven values, each with its destroy.
void BM_CheckedVehiclesNewAndDestroy(benchmark::State& state) { RunCreation(state, "checkedCreateDestroy"); }
BENCHMARK(BM_CheckedVehiclesNewAndDestroy);
void BM_Anchor_NativeVehicleNewAndDestroy(benchmark::State& state) { RunCreation(state, "nativeCreateDestroy"); }
BENCHMARK(BM_Anchor_NativeVehicleNewAndDestroy);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<std::string> args{argc > 0 ? argv[0] : "script_calls_bench", "--turbo-fast-api-calls", "--eval",
                                      ""};
  js::StartRuntime(args, [](v8::Isolate* isolate, node::MultiIsolatePlatform*, node::Environment*) {
    js::SetCurrentIsolate(isolate);
    v8::HandleScope scope(isolate);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  });
  return 0;
}
