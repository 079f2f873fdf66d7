#pragma once
// Who has whom streamed: one row per player slot with the players and
// vehicles that player's client currently knows about, and per vehicle id the
// players that have the vehicle streamed. The streaming step fills them; a
// leaving player is wiped out of every row with RemovePlayer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "raknet/SpinLock.h"
#include "server/common/ZeroedPages.h"

namespace qor {

// One player's row. Sized for every player id when the tables get their rows;
// the arrays live in the tables' zeroed pages.
struct StreamRow {
  // Non-zero while the player with that id is streamed to this row's player.
  std::uint8_t* streamed = nullptr;
  // Per player id, written by the streaming pass for every player it finds
  // within the stream distance: the last squared horizontal distance and the
  // divider the sync relays thin that player's packets by (0 or 1: every
  // packet, n: every n-th).
  float* squaredDistance = nullptr;
  std::int32_t* syncDivider = nullptr;
  // Per player id, the packets the relays counted for that receiver; only the
  // relays touch it, and a new divider applies to the running count.
  std::int32_t* syncCounter = nullptr;
  // The players and the vehicles streamed to this row's player, in the order
  // they were added.
  std::vector<std::uint16_t> players;
  std::vector<std::uint16_t> vehicles;
  // Held by a streaming pass for the whole update of the row, and by the
  // network sync thread's relays while they read the players, the dividers
  // and the counters.
  RakNet::SpinLock lock;

  // Removes every occurrence of `id` from the streamed players.
  void RemovePlayerId(std::uint16_t id);
};

class StreamTables {
 public:
  // Bytes one row takes for `rows` player slots, besides its id lists.
  static std::size_t RowBytes(std::size_t rows) { return rows * (1 + sizeof(float) + 2 * sizeof(std::int32_t)) + sizeof(StreamRow); }

  // Gives the tables `rows` zeroed rows (one per player id). Called once. The
  // rows' arrays cost resident memory only where they are written, so the
  // rows of slots nobody uses cost next to nothing.
  void Init(std::uint16_t rows);
  std::uint16_t RowCount() const { return rowCount_; }
  // The row of player `id`, or null when the id has no row.
  StreamRow* Row(std::uint16_t id) { return id < rowCount_ ? &rows_[id] : nullptr; }

  // A player left: nobody has it streamed any more, and its own row is empty
  // again (apart from its vehicles, which the next player of the slot resets).
  void RemovePlayer(std::uint16_t id);

 private:
  std::unique_ptr<StreamRow[]> rows_;
  ZeroedPages arrays_;
  std::uint16_t rowCount_ = 0;
};

// The process-wide tables: set by the world state, null before it exists.
void SetStreamTables(StreamTables* tables);
StreamTables* GetStreamTables();

// Per vehicle id, one byte per player id, non-zero while that player has the
// vehicle streamed. Every 16-bit vehicle id has its entry; a vehicle's array is
// allocated when its id is first used and reused by later vehicles of the id.
class VehicleStreamedByTable {
 public:
  static constexpr std::size_t kVehicleIds = 65536;

  explicit VehicleStreamedByTable(std::uint16_t players);
  VehicleStreamedByTable(const VehicleStreamedByTable&) = delete;
  VehicleStreamedByTable& operator=(const VehicleStreamedByTable&) = delete;

  // The zeroed array of `vehicleId` (for a vehicle being constructed),
  // allocated on first use.
  std::uint8_t* Acquire(std::uint16_t vehicleId);
  // The array of `vehicleId`, or null when that id was never used.
  std::uint8_t* Find(std::uint16_t vehicleId) const { return arrays_[vehicleId].get(); }
  std::uint16_t Players() const { return players_; }
  // Clears the byte of `playerId` in every vehicle's array: a walk over the
  // ids ever used, not over all 65,536, so that a leave costs what the
  // vehicles cost.
  void ClearPlayer(std::uint16_t playerId);

 private:
  std::uint16_t players_;
  std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]> arrays_;
  // The ids that have an array, in the order they got it.
  std::vector<std::uint16_t> used_;
};

void SetVehicleStreamedByTable(VehicleStreamedByTable* table);
VehicleStreamedByTable* GetVehicleStreamedByTable();

}  // namespace qor
