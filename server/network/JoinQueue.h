#pragma once
// The players the slow step works through: those who joined and wait for the
// world (the join snapshot of the next slow step takes them) and the joins and
// departures the next list change message reports. An entry is used only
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
// Players who joined (player set) or left (player null) since the last list
// change message: filled by the join handler and by disconnects, emptied by
// the list change message. Main thread.
extern std::vector<PlayerEntry> playerListChanges;

// The slow step's message 4 of the collected changes, to every connected
// player, when the batched notices are switched on; empties the list either
// way. Main thread.
void SendPlayerListChanges();
// The same with the switch given.
void SendPlayerListChanges(bool batchedNotices);

}  // namespace AsyncHandlers

}  // namespace qor
