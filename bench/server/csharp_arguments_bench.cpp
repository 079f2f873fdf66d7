// Ten argument values as C# scripts hand them over: pushed one native call
// at a time into the main list and consumed (count and reset), or pushed into
// a thread list from its hand-out on and checked as one list by the trigger.
// The anchor builds the same ten cells the way a plug-in does, in a vector of
// its own, and hands it on.

#include <benchmark/benchmark.h>

#include <vector>

#include "server/ScriptingSharp/ArgumentLists.h"
#include "server/ScriptingSharp/MainThread.h"
#include "server/ScriptingSharp/Natives.h"

namespace {

namespace n = bridge::natives;

// The ten values: numbers, a vector, an entity, a flag and two short texts.
void PushTen() {
  n::PushEventInt32(1);
  n::PushEventInt64(2);
  n::PushEventFloat(3.0f);
  n::PushEventVector(1, 2, 3);
  n::PushEventEntity(7, 1);
  n::PushEventBoolean(1);
  n::PushEventString("name");
  n::PushEventNull();
  n::PushEventInt32(9);
  n::PushEventString("value");
}

zavo::arg_t* PushTenThread(zavo::arg_t* c) {
  c = n::PushEventInt32_TS(c, 1);
  c = n::PushEventInt64_TS(c, 2);
  c = n::PushEventFloat_TS(c, 3.0f);
  c = n::PushEventVector_TS(c, 1, 2, 3);
  c = n::PushEventEntity_TS(c, 7, 1);
  c = n::PushEventBoolean_TS(c, 1);
  c = n::PushEventString_TS(c, "name");
  c = n::PushEventNull_TS(c);
  c = n::PushEventInt32_TS(c, 9);
  return n::PushEventString_TS(c, "value");
}

void BM_MainList(benchmark::State& state) {
  bridge::MarkMainThread();
  for (auto _ : state) {
    PushTen();
    bridge::ConsumeMainList list;
    benchmark::DoNotOptimize(list.Cells());
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(BM_MainList);

void BM_ThreadList(benchmark::State& state) {
  for (auto _ : state) {
    zavo::arg_t* list = n::AllocEvent_TS();
    zavo::arg_t* end = PushTenThread(list);
    const auto cells = bridge::ThreadLists().Range(list, static_cast<std::int32_t>(end - list));
    benchmark::DoNotOptimize(cells.cells.data());
  }
}
BENCHMARK(BM_ThreadList);

// Anchor: a plug-in's own vector of ten cells, built per call.
void BM_AnchorPluginVector(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<zavo::arg_t> args(10);
    args[0].SetInt32(1);
    args[1].SetInt64(2);
    args[2].SetFloat(3.0f);
    args[3].SetVector(1, 2, 3);
    args[4].SetEntity(1, 7);
    args[5].SetBool(true);
    args[6].SetString("name");
    args[7].SetNull();
    args[8].SetInt32(9);
    args[9].SetString("value");
    benchmark::DoNotOptimize(args.data());
  }
}
BENCHMARK(BM_AnchorPluginVector);

}  // namespace
