// A player leaving a full server: wiped out of every other player's row and
// out of every vehicle's streamed-by array, on the main thread, once per
// leave (a thousand bots quitting at once is a thousand of these in a row).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "server/world/StreamTables.h"

namespace {

constexpr std::uint16_t kSlots = 1000;

// Arg: vehicle ids ever used on the server.
void BM_PlayerLeave(benchmark::State& state) {
  qor::StreamTables tables;
  tables.Init(kSlots);
  qor::VehicleStreamedByTable vehicles(kSlots);
  qor::SetVehicleStreamedByTable(&vehicles);
  const auto vehicleCount = static_cast<std::uint16_t>(state.range(0));
  for (std::uint16_t v = 0; v < vehicleCount; ++v) vehicles.Acquire(v);
  std::uint16_t id = 0;
  for (auto _ : state) {
    // The leaving player was streamed to a few others and had a vehicle.
    for (std::uint16_t other = 1; other <= 8; ++other) {
      qor::StreamRow& row = *tables.Row(static_cast<std::uint16_t>((id + other * 97) % kSlots));
      row.streamed[id] = 1;
      row.players.push_back(id);
    }
    if (vehicleCount > 0) vehicles.Find(id % vehicleCount)[id] = 1;
    tables.RemovePlayer(id);
    id = static_cast<std::uint16_t>((id + 1) % kSlots);
  }
  qor::SetVehicleStreamedByTable(nullptr);
}
BENCHMARK(BM_PlayerLeave)->Arg(0)->Arg(100)->Arg(2000);

}  // namespace
