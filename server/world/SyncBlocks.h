#pragma once
// What clients report about players and peds beside position and heading:
// the ped state block (health, armour and a few values the server carries
// without reading) and the opaque byte blocks the game's sync keeps per
// entity. The sync layer reads them from clients; the world keeps them for
// the getters and for the records written to other clients.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor {

// The ped state block: a flags byte, then the fields the flags select
// (WritePedSyncData). Absent fields keep their stored value.
struct PedSyncData {
  static constexpr std::uint8_t kNoHealth = 0x01;
  static constexpr std::uint8_t kHasSecondValue = 0x02;
  static constexpr std::uint8_t kNoArmour = 0x04;
  static constexpr std::uint8_t kHasThirdValue = 0x08;
  static constexpr std::uint8_t kHasFourthValue = 0x20;

  std::uint8_t flags = 0;
  std::uint16_t health = 0;  // low 13 bits: health + 100
  std::uint16_t secondValue = 0;
  std::uint16_t armour = 0;
  std::uint16_t thirdValue = 0;
  std::uint8_t fourthValue = 0;
};

// One opaque block of at most N bytes, replaced by each report that fits.
template <std::size_t N>
struct ByteBlock {
  static constexpr std::size_t kCapacity = N;
  std::uint32_t length = 0;
  std::array<std::uint8_t, N> bytes{};
};

// The on-foot blocks of a player or ped: blocks A to G, the mask byte and
// the eight blocks its bits announce.
struct OnFootBlocks {
  static constexpr std::size_t kBlockBytes = 95;
  static constexpr std::size_t kMaskBlockBytes = 255;
  static constexpr std::size_t kBlocks = 7;      // A .. G
  static constexpr std::size_t kMaskBlocks = 8;  // one per mask bit

  std::array<ByteBlock<kBlockBytes>, kBlocks> blocks{};
  std::uint8_t mask = 0;
  std::array<ByteBlock<kMaskBlockBytes>, kMaskBlocks> maskBlocks{};
};

// The byte-block parts of a driver's (or controller's) vehicle report, each
// stored only while it fits.
struct VehicleStateParts {
  std::array<ByteBlock<255>, 2> pair{};  // flag 0x0004
  ByteBlock<69> single{};                // flag 0x0008
  ByteBlock<255> wide{};                 // flag 0x0040
  std::uint32_t value = 0;               // flag 0x0080
  ByteBlock<49> first{};                 // flag 0x0100
  ByteBlock<49> second{};                // flag 0x0200
  ByteBlock<39> third{};                 // flag 0x0400
  ByteBlock<59> towing{};                // flag 0x1000: the towing vehicle reference
};

}  // namespace qor
