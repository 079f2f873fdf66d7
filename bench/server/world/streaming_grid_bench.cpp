// Streaming grid costs on the streaming step's path: the cell lookup of one
// position, and an entity moving between two cells (remove and insert).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "server/world/Entity.h"
#include "server/world/StreamingGrid.h"

namespace {

class Member : public qor::Entity {
 public:
  explicit Member(std::uint16_t id) : Entity(qor::entity_t::Vehicle, id) {}
};

std::vector<float> Coordinates(std::size_t count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-17000.0f, 17000.0f);
  std::vector<float> values(count);
  for (float& v : values) v = coordinate(random);
  return values;
}

void BM_GridCellLookup(benchmark::State& state) {
  qor::StreamingGrid grid(static_cast<float>(state.range(0)), false);
  const std::vector<float> values = Coordinates(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(grid.GetCell(values[i], values[i + 1]));
    i = (i + 2) & 4095;
  }
}
BENCHMARK(BM_GridCellLookup)->Arg(300)->Arg(500);

// Entities in a crowded cell leave for the next cell and come back.
void BM_GridCellMove(benchmark::State& state) {
  qor::StreamingGrid grid(500, false);
  std::vector<std::unique_ptr<Member>> members;
  for (std::int64_t i = 0; i < state.range(0); ++i) members.push_back(std::make_unique<Member>(static_cast<std::uint16_t>(i)));
  for (auto& m : members) grid.MoveVehicle(*m, 0, 0);
  std::size_t i = 0;
  float x = 1000.0f;
  for (auto _ : state) {
    grid.MoveVehicle(*members[i], x, 0);
    if (++i == members.size()) {
      i = 0;
      x = x == 0.0f ? 1000.0f : 0.0f;
    }
  }
  for (auto& m : members) qor::LeaveGridCell(*m);
}
BENCHMARK(BM_GridCellMove)->Arg(50)->Arg(500);

}  // namespace
