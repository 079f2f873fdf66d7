// The world step's streaming and the slow step's join cycle on the main
// thread:
//   - one player update (prediction, grid refresh, a streaming pass for every
//     player) with 100, 500 and 1000 ready players among 1000 vehicles, the
//     grid pass beside the full pass, on the main thread (1 worker) beside 4
//     chunks on 4 workers; players walk a little between runs, so each run
//     streams some players and vehicles in and out;
//   - the main thread's part of one join cycle (the parts written in
//     parallel, the registry take-out and put-back, the digests, message 3)
//     with 1000 entities of each kind.
// Messages go through the real send path to a transport stand-in.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/EntityPools.h"
#include "bench/server/BenchGameState.h"
#include "server/ServerConfig.h"
#include "server/network/JoinQueue.h"
#include "server/network/JoinSnapshot.h"
#include "server/network/PlayerUpdate.h"
#include "server/network/SendQueues.h"
#include "server/network/ThreadPool.h"
#include "server/world/EntityCreation.h"
#include "server/world/EntityRegistry.h"
#include "server/world/GameState.h"
#include "server/world/Pickup.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"
#include "tests/server/network/CountingSink.h"

namespace {

constexpr int kMaxPlayers = 1000;
constexpr int kEntitiesPerKind = 1000;
// Players and vehicles spread over a square of this side: about 20 players
// within the stream distance of each other at 1000 players.
constexpr float kArea = 6000.0f;

float Random(std::mt19937& random, float from, float to) {
  return std::uniform_real_distribution<float>(from, to)(random);
}

class BenchWorld {
 public:
  static BenchWorld& Get() {
    static BenchWorld world;
    return world;
  }

  // The first `count` players ready, the others not (they take no part).
  void UsePlayers(int count) {
    if (count == readyPlayers_) return;
    for (int id = 0; id < kMaxPlayers; ++id) {
      qor::Player* p = qor::EntityRegistry<qor::Player>::Get().At(static_cast<std::uint16_t>(id));
      if (id < count) p->SetReady();
    }
    readyPlayers_ = count;
  }
  void Walk() {
    for (qor::Player* p : players_) {
      const auto& at = p->GetPosition();
      p->SetPosition({at.x + Random(random_, -20, 20), at.y + Random(random_, -20, 20), at.z});
    }
  }
  void Flush() {
    server::FlushOutgoing();
    server::GetFlushPool().WaitIdle();
  }
  thread::Pool& Workers() { return workers_; }
  qor::Player* PlayerAt(int id) { return players_[static_cast<std::size_t>(id)]; }

 private:
  BenchWorld() : sink_(1 << 20) {
    config_ = zavo_bench::LoadGameState(kMaxPlayers);

    server::SendPathSettings settings;
    settings.maxPlayers = kMaxPlayers;
    settings.threadedSync = false;
    settings.flushThreads = 4;
    if (!server::ReserveSendPath(settings, &sink_)) throw std::runtime_error("send path");
    workers_.start(4);

    const auto somewhere = [&] {
      return zavo::_vector3<float>{Random(random_, 0, kArea), Random(random_, 0, kArea), 0.0f};
    };
    for (int id = 0; id < kMaxPlayers; ++id) {
      const std::string n = std::to_string(id);
      qor::Player* p = qor::CreateEntity<qor::Player>(static_cast<std::uint16_t>(id), "p" + n, "c" + n, "s" + n,
                                                      std::uint64_t(id), "127.0.0.1", std::uint16_t{0}, false,
                                                      std::uint8_t{0});
      p->SetPosition(somewhere());
      players_.push_back(p);
      if (id % 64 == 0) Flush();
    }
    for (int i = 0; i < kEntitiesPerKind; ++i) {
      zavo::IVehicle* v = qor::GetVehiclePool().New(0xB779A091u, somewhere(), "BENCH", 255, 0, 0.0f, 0, 0);
      static_cast<qor::Vehicle*>(v)->SetVelocity({Random(random_, -10, 10), Random(random_, -10, 10), 0.0f});
      qor::GetObjectPool().New(0x1234u, somewhere(), {}, 255, 0);
      qor::CreateEntity<qor::Pickup>(0x5678u, somewhere(), 10u, 0u);
      qor::GetBlipPool().New(1, somewhere(), 1, "blip", 255, 1.0f, 0.0f, 0, 0, 0);
      qor::GetCheckpointPool().New(1, somewhere(), {}, 0xFFFFFFFFu, 1, 2.0f, 0);
      qor::GetMarkerPool().New(1, somewhere(), {}, {}, 0xFFFFFFFFu, 1.0f, 1, 0);
      qor::GetColshapePool().NewSphere(somewhere(), 0, 5.0f);
      qor::GetTextLabelPool().New(somewhere(), "label", 0, 0xFFFFFFFFu, 0, 20.0f, 0);
      qor::GetPedPool().New(0x9C9EFFD8u, somewhere(), true, false, false, 0.0f, false, 0);
      qor::GetDummyEntityPool().New(1, {}, 0);
      if (i % 16 == 0) Flush();
    }
    Flush();
  }

  nettest::CountingSink sink_;
  std::unique_ptr<qor::ServerConfig> config_;
  std::mt19937 random_{11};
  std::vector<qor::Player*> players_;
  thread::Pool workers_;
  int readyPlayers_ = 0;
};

// Arguments: ready players, grid pass (1) or full pass (0), workers (1: the
// main thread alone, 4: four chunks on four workers).
void BM_PlayerUpdate(benchmark::State& state) {
  BenchWorld& world = BenchWorld::Get();
  world.UsePlayers(static_cast<int>(state.range(0)));
  qor::PlayerUpdateSettings settings;
  settings.grid = state.range(1) != 0;
  settings.parallel = state.range(2) > 1;
  settings.chunks = static_cast<int>(state.range(2));
  settings.predictionSeconds = 1.5f;
  qor::PlayerUpdate update(settings, &world.Workers());
  std::uint64_t now = 1;
  update.Run(now);  // the first run is a full update for everybody
  world.Flush();
  for (auto _ : state) {
    state.PauseTiming();
    world.Walk();
    world.Flush();
    now += settings.streaming.interval;
    state.ResumeTiming();
    update.Run(now);
  }
  world.Flush();
  state.counters["players"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PlayerUpdate)
    ->ArgNames({"players", "grid", "workers"})
    ->ArgsProduct({{100, 500, 1000}, {1, 0}, {1, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The main thread's part of one cycle for one joining player; the packing
// runs on its own thread and is waited for outside the timing.
void BM_JoinCycle(benchmark::State& state) {
  BenchWorld& world = BenchWorld::Get();
  qor::Player* joining = world.PlayerAt(kMaxPlayers - 1);
  for (auto _ : state) {
    qor::AsyncHandlers::waitingPlayers.push_back({joining, joining->GetId()});
    qor::AsyncHandlers::Pulse();
    state.PauseTiming();
    qor::AsyncHandlers::WaitForJoinPacking();
    state.ResumeTiming();
    qor::AsyncHandlers::SendStoredJoinHeaders();
    state.PauseTiming();
    world.Flush();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_JoinCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
