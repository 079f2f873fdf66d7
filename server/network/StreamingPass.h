#pragma once
// The streaming pass: for each ready player of a range, which players and
// vehicles his client should know about. It keeps his stream row in step
// (the relays read the players, distances and dividers from it), marks the
// vehicles streamed to him, and tells his client what changed in stream
// update messages (19).
//
// Two passes with the same output: the grid pass looks for candidates in the
// nine grid cells around the player (the entities must have been filed into
// the grid); the full pass looks at every live player and vehicle.
//
// Several passes may run at once on the flush pool's workers, each over its
// own players, while the main thread waits: a pass writes only its players'
// rows, the vehicles' streamed bytes at those players' ids and the
// controller of a vehicle one of them controls; records come from the
// outgoing queue's locked allocation.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qor {

class Entity;

struct StreamingSettings {
  float squaredDistance = 250000.0f;  // in range: squared horizontal distance below this
  std::uint64_t interval = 1000;      // milliseconds between passes
  bool prediction = false;            // vehicles stand on predicted positions during the pass
};

// A player's full update comes every this many stream intervals (and at his
// first pass, or the first after ForceStreamingUpdate).
inline constexpr std::uint64_t kFullUpdateIntervals = 21;
// The most entries one section of a stream update carries: its count is one
// byte. Longer sections continue in further messages.
inline constexpr std::size_t kMaxStreamSectionEntries = 255;

// `players` are player entities of the registry's live list.
void RunGridStreamingPass(std::span<Entity* const> players, std::uint64_t now, const StreamingSettings& settings);
void RunFullStreamingPass(std::span<Entity* const> players, std::uint64_t now, const StreamingSettings& settings);

}  // namespace qor
