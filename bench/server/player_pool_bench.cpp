// A client event to every player within range, the player pool's group call:
// selecting 100 or 1000 players, encoding the message once, copying the id
// list into the send ring and handing it through the flush pool to a
// transport stand-in.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/server/BenchGameState.h"
#include "server/PlayerPool.h"
#include "server/ServerConfig.h"
#include "server/network/SendQueues.h"
#include "server/world/EntityCreation.h"
#include "server/world/GameState.h"
#include "tests/server/network/CountingSink.h"

namespace {

constexpr int kMaxPlayers = 1000;
constexpr int kCallsPerFlush = 64;

// One server with 1000 player slots, its send path and its players, built
// once for the whole run.
class BenchServer {
 public:
  static BenchServer& Get() {
    static BenchServer server;
    return server;
  }
  nettest::CountingSink& Sink() { return sink_; }

 private:
  BenchServer() : sink_(1 << 16) {
    config_ = zavo_bench::LoadGameState(kMaxPlayers);

    server::SendPathSettings settings;
    settings.maxPlayers = kMaxPlayers;
    settings.threadedSync = false;
    settings.flushThreads = 4;
    if (!server::ReserveSendPath(settings, &sink_)) throw std::runtime_error("send path");
    // Players 10 units apart on a line; all in dimension 0.
    for (int id = 0; id < kMaxPlayers; ++id) {
      const std::string n = std::to_string(id);
      qor::Player* p = qor::CreateEntity<qor::Player>(static_cast<std::uint16_t>(id), "p" + n, "c" + n, "s" + n,
                                                      std::uint64_t(id), "127.0.0.1", std::uint16_t{0}, false,
                                                      std::uint8_t{0});
      p->SetPosition({static_cast<float>(id) * 10.0f, 0.0f, 0.0f});
    }
    server::FlushOutgoing();
  }

  nettest::CountingSink sink_;
  std::unique_ptr<qor::ServerConfig> config_;
};

void BM_CallHashInRange(benchmark::State& state) {
  BenchServer& bench = BenchServer::Get();
  const int inRange = static_cast<int>(state.range(0));
  // Players 0 .. inRange - 1 lie within the range.
  const float range = static_cast<float>(inRange) * 10.0f - 5.0f;
  std::vector<zavo::arg_t> args(2);
  args[0].SetInt32(42);
  args[1].SetString("inventory:update");
  qor::PlayerPool& pool = qor::GetPlayerPoolObject();

  long calls = 0;
  const long before = bench.Sink().Sends();
  for (auto _ : state) {
    pool.CallHashInRange({0.0f, 0.0f, 0.0f}, range, 0, 0xC0FFEEull, args.data(), 2);
    if (++calls % kCallsPerFlush == 0) server::FlushOutgoing();
  }
  server::FlushOutgoing();
  while (bench.Sink().Sends() < before + calls) std::this_thread::yield();
  state.SetItemsProcessed(state.iterations());
  state.counters["recipients"] = inRange;
}
BENCHMARK(BM_CallHashInRange)->ArgName("players")->Arg(100)->Arg(1000)->UseRealTime();

}  // namespace
