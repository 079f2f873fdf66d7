// C# scripting against a native plug-in, in one run: (a) server events
// dispatched into managed code (the tick; a remote event with three
// arguments, whose count each handler adds up; a local event the handler
// takes; an event nobody handles) beside the same events
// dispatched to a plug-in's handler, with the floor of any C# event (entering
// managed code and leaving it) on its own, and (b) native calls made from
// managed code (a vehicle's Model through the API, 1000 in a managed loop)
// beside a plug-in calling zavo::IEntity::GetModel, once on a pointer it
// holds and once finding the vehicle by its identifier as the native does.
// The events on the managed side must allocate nothing once warm.
// The managed side is the server's own host with the Bench resource, whose
// handlers count as the plug-in's do.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

#include "bench/server/CountingHandler.h"
#include "server/PluginManager.h"
#include "server/ScratchDir.h"
#include "server/ScriptingSharp/Delegates.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/common/NameHash.h"
#include "server/network/SendQueues.h"
#include "server/world/EntityCreation.h"
#include "server/world/GameState.h"
#include "server/world/Player.h"
#include "zavo/IPool.h"
#include "zavo/IVehicle.h"
#include "tests/server/ScriptingSharp/StartCSharp.h"
#include "tests/server/network/CountingSink.h"

namespace {

// The world (one player, one vehicle), a plug-in manager with the plug-in
// handler, and the managed runtime whose handler sits in the server's own
// manager; built once for the whole run.
class Bench {
 public:
  static Bench& Get() {
    static Bench bench;
    return bench;
  }

  qor::PluginManager pluginManager;
  benchsupport::CountingHandler plugin;
  qor::Player* player = nullptr;
  std::uint16_t vehicle = 0;

 private:
  Bench() : sink_(1 << 12) {
    qor::InitializeGameState(qor::WorldState::GetInstance());
    server::SendPathSettings settings;
    settings.maxPlayers = 10;
    settings.threadedSync = false;
    if (!server::ReserveSendPath(settings, &sink_)) throw std::runtime_error("send path");
    player = qor::CreateEntity<qor::Player>(std::uint16_t{0}, "p", "c", "s", std::uint64_t{1}, "127.0.0.1",
                                            std::uint16_t{0}, false, std::uint8_t{0});
    vehicle = bridge::natives::CreateVehicle(0x1234, "BENCH", 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    server::FlushOutgoing();
    pluginManager.AddEventHandler(&plugin);

    namespace fs = std::filesystem;
    fs::create_directories(dir_.Path() / "dotnet" / "resources");
    fs::copy(HOST_DIR, dir_.Path() / "dotnet" / "runtime", fs::copy_options::recursive);
    fs::copy(fs::path(RESOURCES_DIR) / "Bench", dir_.Path() / "dotnet" / "resources" / "Bench",
             fs::copy_options::recursive);
    bridgetest::StartCSharpIn(dir_.Path());
    zavo::arg_t none[2];
    none[0].SetInt32(vehicle);
    none[1].SetInt32(0);
    if (!qor::PluginManager::GetInstance()->CallLocalEvent(qor::NameHashRt("bench-model"), zavo::args_t{2, none}))
      throw std::runtime_error("the Bench resource did not start");
  }

  nettest::CountingSink sink_;
  zavo_test::ScratchDir dir_;
};

qor::PluginManager& ServerManager() { return *qor::PluginManager::GetInstance(); }

// (a) events per second.
void BM_TickPlugin(benchmark::State& state) {
  Bench& bench = Bench::Get();
  for (auto _ : state) bench.pluginManager.OnTick();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickPlugin);

void BM_TickCSharp(benchmark::State& state) {
  Bench::Get();
  for (auto _ : state) ServerManager().OnTick();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickCSharp);

// The floor of every C# event: entering managed code and leaving it again
// (the runtime's reverse call, here into the bound OnPlayerJoin, whose body is
// empty), without the plug-in manager and without any handler.
void BM_ManagedEntryCSharp(benchmark::State& state) {
  Bench& bench = Bench::Get();
  const auto enter = bridge::Delegate<bridge::managed::PlayerEvent>(bridge::kOnPlayerJoin);
  if (enter == nullptr) state.SkipWithError("OnPlayerJoin is not bound");
  const std::uint16_t id = bench.player->GetId();
  for (auto _ : state) enter(id);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagedEntryCSharp);

struct ThreeArguments {
  ThreeArguments() {
    cells[0].SetInt32(42);
    cells[1].SetString("inventory:update");
    cells[2].SetFloat(1.5f);
  }
  zavo::arg_t cells[3];
  zavo::args_t args{3, cells};
};

void BM_RemoteEventPlugin(benchmark::State& state) {
  Bench& bench = Bench::Get();
  ThreeArguments three;
  for (auto _ : state) bench.pluginManager.OnPlayerRemoteEvent(bench.player, 0xC0FFEE, three.args);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteEventPlugin);

void BM_RemoteEventCSharp(benchmark::State& state) {
  Bench& bench = Bench::Get();
  ThreeArguments three;
  for (auto _ : state) ServerManager().OnPlayerRemoteEvent(bench.player, 0xC0FFEE, three.args);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteEventCSharp);

// An event no handler listens to (a player's damage): the plug-in's handler
// keeps the interface's empty default, the Bench resource has no handler, so
// the C# side only enters managed code and leaves it again.
void BM_UnhandledEventPlugin(benchmark::State& state) {
  Bench& bench = Bench::Get();
  for (auto _ : state) bench.pluginManager.OnPlayerDamage(bench.player, 1.0f, 0.0f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnhandledEventPlugin);

void BM_UnhandledEventCSharp(benchmark::State& state) {
  Bench& bench = Bench::Get();
  for (auto _ : state) ServerManager().OnPlayerDamage(bench.player, 1.0f, 0.0f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnhandledEventCSharp);

// A local event taken by the handler (three values, as the remote event).
void BM_LocalEventPlugin(benchmark::State& state) {
  Bench& bench = Bench::Get();
  ThreeArguments three;
  const std::uint64_t local = qor::NameHashRt("bench-local");
  bench.plugin.takes = local;
  std::int64_t errors = 0;
  for (auto _ : state) errors += bench.pluginManager.CallLocalEvent(local, three.args) ? 0 : 1;
  if (errors != 0) state.SkipWithError("the local event was not taken");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalEventPlugin);

void BM_LocalEventCSharp(benchmark::State& state) {
  Bench::Get();
  ThreeArguments three;
  const std::uint64_t local = qor::NameHashRt("bench-local");
  std::int64_t errors = 0;
  for (auto _ : state) errors += ServerManager().CallLocalEvent(local, three.args) ? 0 : 1;
  state.counters["errors"] = static_cast<double>(errors);
  if (errors != 0) state.SkipWithError("the local event was not taken");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalEventCSharp);

// Allocation in steady state: the Bench resource counts the bytes the main
// thread allocated over ticks, remote events and local events (after a warm-
// up); a single byte fails the run.
void BM_EventsAllocateNothingCSharp(benchmark::State& state) {
  Bench& bench = Bench::Get();
  ThreeArguments three;
  const std::uint64_t local = qor::NameHashRt("bench-local");
  const auto allocated = [](int phase) {
    zavo::arg_t value;
    value.SetInt32(phase);
    return ServerManager().CallLocalEvent(qor::NameHashRt("bench-allocated"), zavo::args_t{1, &value});
  };
  const auto events = [&] {
    ServerManager().OnTick();
    ServerManager().OnPlayerRemoteEvent(bench.player, 0xC0FFEE, three.args);
    ServerManager().CallLocalEvent(local, three.args);
  };
  for (int i = 0; i < 1000; ++i) events();
  allocated(0);
  for (auto _ : state) events();
  const bool none = allocated(1);
  state.counters["allocating"] = none ? 0 : 1;
  if (!none) state.SkipWithError("managed code allocated during the events");
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_EventsAllocateNothingCSharp);

// (b) calls per second, 1000 per iteration.
constexpr int kCalls = 1000;

void BM_GetModelPlugin(benchmark::State& state) {
  Bench& bench = Bench::Get();
  zavo::IEntity* entity = bridge::GetEntity(bench.vehicle, 1);
  benchmark::DoNotOptimize(entity);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(entity);
      sum += entity->GetModel();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GetModelPlugin);

// The plug-in finding the vehicle by its identifier through its pool before
// each call, as the native does.
void BM_GetModelPluginByIdentifier(benchmark::State& state) {
  Bench& bench = Bench::Get();
  zavo::IVehiclePool& pool = qor::PluginManager::GetInstance()->GetVehiclePool();
  std::uint16_t id = bench.vehicle;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(id);
      if (zavo::IVehicle* vehicle = pool.GetAt(id)) sum += vehicle->GetModel();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GetModelPluginByIdentifier);

void BM_GetModelCSharp(benchmark::State& state) {
  Bench& bench = Bench::Get();
  zavo::arg_t values[2];
  values[0].SetInt32(bench.vehicle);
  values[1].SetInt32(kCalls);
  const zavo::args_t args{2, values};
  const std::uint64_t loop = qor::NameHashRt("bench-model");
  std::int64_t errors = 0;
  for (auto _ : state) errors += ServerManager().CallLocalEvent(loop, args) ? 0 : 1;
  state.counters["errors"] = static_cast<double>(errors);
  if (errors != 0) state.SkipWithError("the managed loop did not run");
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GetModelCSharp);

}  // namespace
