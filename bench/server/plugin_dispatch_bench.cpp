// Cost of raising events on the plug-in manager: one virtual call per handler,
// no allocation, for the tick (raised every few milliseconds) and for a client
// remote event with a subscription.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/server/CountingHandler.h"
#include "server/PluginManager.h"
#include "server/common/NameHash.h"

namespace {

using Handler = benchsupport::CountingHandler;

void BM_TickDispatch(benchmark::State& state) {
  qor::PluginManager manager;
  std::vector<std::unique_ptr<Handler>> handlers;
  for (int i = 0; i < state.range(0); ++i) {
    handlers.push_back(std::make_unique<Handler>());
    manager.AddEventHandler(handlers.back().get());
  }
  for (auto _ : state) manager.OnTick();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TickDispatch)->Arg(1)->Arg(4)->Arg(16);

void BM_RemoteEventDispatch(benchmark::State& state) {
  qor::PluginManager manager;
  Handler a, b;
  manager.AddEventHandler(&a);
  manager.AddEventHandler(&b);
  std::uint64_t subscribed = 0;
  manager.AddRemoteEventHandler("bench", [&](zavo::IPlayer*, const zavo::args_t&) { ++subscribed; });
  zavo::arg_t cells[3];
  const zavo::args_t args{3, cells};
  const std::uint64_t hash = qor::NameHash("bench");
  for (auto _ : state) manager.OnPlayerRemoteEvent(nullptr, hash, args);
  benchmark::DoNotOptimize(subscribed);
}
BENCHMARK(BM_RemoteEventDispatch);

}  // namespace
