#pragma once
// The game state the server sets up once before it accepts clients: the world
// state object, the per-player tables sized by `maxplayers`, and the content
// of the map files.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/common/ZeroedPages.h"
#include "server/world/StreamTables.h"
#include "server/world/World.h"

namespace qor {

// The process-wide world state, created on first use by whoever needs it
// first (start-up, a plug-in, a script, the join snapshot).
class WorldState {
 public:
  static WorldState& GetInstance();

  StreamTables& GetStreamTables() { return *streamTables_; }
  World& GetWorld() { return world_; }

 private:
  WorldState();
  ~WorldState();

  std::unique_ptr<StreamTables> streamTables_;
  World world_;
};

// Shortcut for the world of the process-wide world state.
inline World& GetWorld() { return WorldState::GetInstance().GetWorld(); }

// For every pair of player ids one byte, set while the two players report
// each other as paired. Row i belongs to the player with id i, who clears it
// when it is constructed.
class PairFlagMatrix {
 public:
  explicit PairFlagMatrix(std::uint16_t players);
  std::uint8_t* Row(std::uint16_t id) { return id < players_ ? reinterpret_cast<std::uint8_t*>(bytes_.data()) + std::size_t{id} * players_ : nullptr; }
  std::uint16_t Players() const { return players_; }

 private:
  std::uint16_t players_;
  ZeroedPages bytes_;  // resident only where pairs were flagged
};

PairFlagMatrix* GetPairFlagMatrix();

// Memory the per-player tables take for `maxPlayers` slots. They grow with the
// square of the player count.
std::size_t PlayerTablesBytes(std::uint16_t maxPlayers);
// Throws std::runtime_error with a message for the owner when the tables for
// `maxPlayers` would take more than half of `memoryBytes`.
void CheckPlayerTablesFit(std::uint16_t maxPlayers, std::size_t memoryBytes);
// The machine's physical memory in bytes.
std::size_t PhysicalMemoryBytes();

// Once, on the thread that becomes the main thread, before the network
// accepts clients: sizes the per-player tables from `maxplayers` and loads the
// map files. `state` is the process-wide world state (its stream tables get
// the rows). When the tables cannot be had, prints an error line and throws.
void InitializeGameState(WorldState& state);

}  // namespace qor
