#pragma once
// A plug-in's event handler for the dispatch benchmarks: it only counts the
// ticks and the remote events' arguments it is given, and takes the local
// event `takes` when it comes with three values.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "zavo/IEventHandler.h"

namespace benchsupport {

class CountingHandler final : public zavo::IEventHandler,
                              public zavo::ITickHandler,
                              public zavo::IPlayerHandler,
                              public zavo::ILocalEventHandler {
 public:
  zavo::ITickHandler* GetTickHandler() override { return this; }
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  zavo::ILocalEventHandler* GetLocalEventHandler() override { return this; }
  void OnTick() override { benchmark::DoNotOptimize(++calls); }
  void OnPlayerRemoteEvent(zavo::IPlayer*, std::uint64_t, const zavo::args_t& args) override {
    benchmark::DoNotOptimize(calls += args.count);
  }
  bool OnLocalEvent(std::uint64_t eventHash, const zavo::args_t& args) override {
    return eventHash == takes && args.count == 3;
  }
  std::uint64_t calls = 0;
  std::uint64_t takes = 0;
};

}  // namespace benchsupport
