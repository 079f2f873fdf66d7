#pragma once
// A plug-in's event handler for the dispatch benchmarks: it only counts the
// ticks and the remote events' arguments it is given.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "zavo/IEventHandler.h"

namespace benchsupport {

class CountingHandler final : public zavo::IEventHandler, public zavo::ITickHandler, public zavo::IPlayerHandler {
 public:
  zavo::ITickHandler* GetTickHandler() override { return this; }
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  void OnTick() override { benchmark::DoNotOptimize(++calls); }
  void OnPlayerRemoteEvent(zavo::IPlayer*, std::uint64_t, const zavo::args_t& args) override {
    benchmark::DoNotOptimize(calls += args.count);
  }
  std::uint64_t calls = 0;
};

}  // namespace benchsupport
