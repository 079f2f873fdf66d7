#pragma once
// The distance rules the streaming pass and the sync relays share: how far
// players thin out each other's sync packets, and when the streaming grid is
// searched instead of every entity.

#include <cstdint>

namespace qor {

// The divider for a receiver at this squared horizontal distance: 0 and 1
// mean every packet, n every n-th. Anything not below the last threshold (and
// a distance that is not a number) gives 75.
int GetSyncDivider(float squaredDistance);

// Whether the grid search is worth it: the grid switch is on and the stream
// distance is above 100 and at most 500 (compared squared).
bool StreamingGridApplies(bool gridSwitch, float squaredStreamDistance);

// StreamingGridApplies for the loaded configuration (`the-new-streaming`,
// `stream-distance`), decided at the first call and kept for the process.
bool IsStreamingGridEnabled();

}  // namespace qor
