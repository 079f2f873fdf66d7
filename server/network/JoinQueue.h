#pragma once
// Players who joined and wait for the world: the join handler appends them,
// the join snapshot of the next slow step takes them. An entry is used only
// after checking that the registry still holds the same object under its id.

#include <cstdint>
#include <vector>

namespace qor {

class Player;

namespace AsyncHandlers {

struct PlayerEntry {
  Player* player = nullptr;  // null for a departure
  std::uint16_t id = 0;
};

// Main thread.
extern std::vector<PlayerEntry> waitingPlayers;

}  // namespace AsyncHandlers

}  // namespace qor
