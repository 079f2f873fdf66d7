/*
 * Builds the per-player stream rows as slices of shared arrays, and creates per-vehicle byte
 * arrays on demand. Removing a player clears his mark in both, so whoever gets the id next does
 * not start out as already streamed. The two process-wide pointers only refer to tables set from
 * outside; nothing here frees them.
 */
#include "server/world/StreamTables.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qor {

namespace {
StreamTables* g_streamTables = nullptr;
VehicleStreamedByTable* g_vehicleStreamedBy = nullptr;
}  // namespace

void StreamRow::RemovePlayerId(std::uint16_t id) { std::erase(players, id); }

void StreamTables::Init(std::uint16_t rows) {
  const std::size_t n = rows;
  // One array of each kind for all rows, the four-byte ones first so that
  // every row's part stays aligned.
  const std::size_t cells = n * n;
  // Each cell takes 4 + 2 * 4 + 1 = 13 bytes, so 1,000 rows need 1,000,000 cells, or 13,000,000
  // bytes.
  ZeroedPages arrays(cells * (sizeof(float) + 2 * sizeof(std::int32_t) + 1));
  auto* distances = reinterpret_cast<float*>(arrays.data());
  auto* dividers = reinterpret_cast<std::int32_t*>(distances + cells);
  std::int32_t* counters = dividers + cells;
  auto* streamed = reinterpret_cast<std::uint8_t*>(counters + cells);
  auto table = std::make_unique<StreamRow[]>(n);
  for (std::size_t i = 0; i < n; ++i) {
    // With n = 100, row 2 owns cells 200 to 299 of each array, indexed by the other player's id.
    table[i].streamed = streamed + i * n;
    table[i].squaredDistance = distances + i * n;
    table[i].syncDivider = dividers + i * n;
    table[i].syncCounter = counters + i * n;
  }
  rows_ = std::move(table);
  arrays_ = std::move(arrays);
  rowCount_ = rows;
}

void StreamTables::RemovePlayer(std::uint16_t id) {
  if (id >= rowCount_) return;
  for (std::uint16_t other = 0; other < rowCount_; ++other) {
    // The player's own row is emptied after the loop, so no two row locks are held at once.
    if (other == id) continue;
    StreamRow& row = rows_[other];
    if (row.streamed[id] == 0) continue;
    // The network sync thread reads the lists under the row's lock.
    std::lock_guard guard(row.lock);
    row.streamed[id] = 0;
    row.RemovePlayerId(id);
  }
  if (VehicleStreamedByTable* vehicles = GetVehicleStreamedByTable()) vehicles->ClearPlayer(id);
  StreamRow& own = rows_[id];
  std::lock_guard guard(own.lock);
  own.players.clear();
  std::memset(own.streamed, 0, rowCount_);
}

void SetStreamTables(StreamTables* tables) { g_streamTables = tables; }
StreamTables* GetStreamTables() { return g_streamTables; }

VehicleStreamedByTable::VehicleStreamedByTable(std::uint16_t players)
    : players_(players), arrays_(std::make_unique<std::unique_ptr<std::uint8_t[]>[]>(kVehicleIds)) {}

std::uint8_t* VehicleStreamedByTable::Acquire(std::uint16_t vehicleId) {
  auto& array = arrays_[vehicleId];
  if (!array) {
    used_.reserve(used_.size() + 1);  // a throw leaves no array unlisted
    array = std::make_unique<std::uint8_t[]>(players_);
    used_.push_back(vehicleId);
  } else {
    // A reused id still carries the marks of its previous vehicle, which would make the new one
    // look streamed already.
    std::memset(array.get(), 0, players_);
  }
  return array.get();
}

void VehicleStreamedByTable::ClearPlayer(std::uint16_t playerId) {
  if (playerId >= players_) return;
  // Ids enter used_ only once their array exists, so no null check is needed.
  for (std::uint16_t v : used_) arrays_[v][playerId] = 0;
}

void SetVehicleStreamedByTable(VehicleStreamedByTable* table) { g_vehicleStreamedBy = table; }
VehicleStreamedByTable* GetVehicleStreamedByTable() { return g_vehicleStreamedBy; }

}  // namespace qor
