#pragma once
// The join snapshot: once per slow step, every player who joined since the
// last one gets the world in one cycle. Twelve parts are written in parallel
// on the flush pool while the main thread waits: message 3 (cycle number,
// a few settings, a fresh AES key and the XXH64 digest of each other part)
// and messages 5 to 15 (one per entity kind). The eleven kind parts are
// packed into one container, zstd-compressed and AES-128-CTR-encrypted on a
// one-thread packing pool, and stored in the download service under the
// cycle number, where the client fetches them at "/hnds/<cycle>".
//
// Message 3 is sent only once its cycle's blob is stored, so a client that
// fetches the blob on receiving message 3 always finds it. A cycle whose
// parts or blob cannot be made sends no message 3; its players wait for the
// next cycle.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qor {

inline constexpr std::size_t kJoinSnapshotKinds = 11;
inline constexpr std::size_t kJoinSnapshotKeyBytes = 16;

// One written part: its bytes (from the transport's allocation hook) and
// their count.
struct SnapshotPart {
  std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
};

// The encrypted blob of the eleven kind parts, in a malloc block of a
// multiple of 16 bytes; null when it cannot be made (the parts stay the
// caller's either way).
struct HandshakeBlob {
  std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
};
HandshakeBlob PackHandshakeBlob(std::span<const SnapshotPart, kJoinSnapshotKinds> parts,
                                const std::array<std::uint8_t, kJoinSnapshotKeyBytes>& key);

// The cycle number the next cycle uses after `cycle`: 0..254, 255 never.
constexpr std::uint8_t NextJoinCycle(std::uint8_t cycle) { return cycle >= 254 ? 0 : cycle + 1; }

namespace AsyncHandlers {

// The slow step's cycle (main thread): nothing when nobody waits.
void Pulse();
// Sends message 3 of every cycle whose blob has been stored since the last
// call, to those of its players who are still there, and puts the players
// of a cycle whose blob could not be made back on the waiting list. Main
// thread, every loop iteration.
void SendStoredJoinHeaders();
// Waits until every packing task handed over so far has run (tests and
// shutdown).
void WaitForJoinPacking();

}  // namespace AsyncHandlers

}  // namespace qor
