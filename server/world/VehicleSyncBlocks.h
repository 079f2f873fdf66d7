#pragma once
// The two vehicle state blocks that the driver of a vehicle (or the player
// controlling an empty one) reports and that the server hands on to players
// who stream the vehicle in: a flag-prefixed state block and a second,
// flag-prefixed block that carries the health values. The sync layer reads
// them from clients; the vehicle keeps them and writes them into its stream-in
// record. Only the fields the flags select travel.

#include <array>
#include <cstddef>
#include <cstdint>

namespace RakNet {
class BitStream;
}

namespace qor {

struct VehicleSyncData {
  static constexpr std::uint8_t kHasValue16 = 0x01;
  static constexpr std::uint8_t kHasValue32a = 0x02;
  static constexpr std::uint8_t kHasValue32b = 0x04;
  static constexpr std::uint8_t kHasByteA = 0x08;
  static constexpr std::uint8_t kHasByteB = 0x10;
  static constexpr std::uint8_t kHasSixBytes = 0x20;
  static constexpr std::uint8_t kHasEightValues = 0x40;
  // A value of the eight-value part that is followed by no extra byte.
  static constexpr std::uint8_t kNoExtraByte = 100;

  std::uint8_t flags = 0;
  std::uint16_t value16 = 0;
  std::uint32_t value32a = 0;
  std::uint32_t value32b = 0;
  std::uint8_t byteA = 0;
  std::uint8_t byteB = 0;
  std::array<std::uint8_t, 6> sixBytes{};
  std::array<std::uint8_t, 8> values{};
  // extras[i] travels only when values[i] is not kNoExtraByte.
  std::array<std::uint8_t, 8> extras{};
};

struct VehicleSyncExtras {
  static constexpr std::uint16_t kHasEngineHealth = 0x01;
  static constexpr std::uint16_t kHasSecondEngineValue = 0x02;
  static constexpr std::uint16_t kHasBodyHealth = 0x04;  // with the second body value
  static constexpr std::uint16_t kHasValueList = 0x08;
  static constexpr std::uint16_t kHasPair = 0x10;
  static constexpr std::uint16_t kHasValue64 = 0x80;
  // The value list: a 64-bit mask whose bits 0..49 mark present values and
  // whose bits 50..53 hold their count; at most this many values are kept.
  static constexpr std::size_t kMaxListValues = 10;
  static constexpr int kListCountShift = 50;
  static constexpr std::uint64_t kListCountMask = std::uint64_t{0xF} << kListCountShift;

  std::uint16_t flags = 0;
  std::int32_t engineHealth = 0;
  std::int32_t secondEngineValue = 0;
  std::int32_t bodyHealth = 0;
  std::int32_t secondBodyValue = 0;
  std::uint64_t listMask = 0;
  std::array<std::uint32_t, kMaxListValues> listValues{};
  std::uint16_t pairFirst = 0;
  std::uint32_t pairSecond = 0;
  std::uint64_t value64 = 0;

  // The number of list values the mask announces, never above what is kept.
  std::size_t ListCount() const;
};

// The flags, then exactly the fields they select.
void WriteVehicleSyncData(const VehicleSyncData& block, RakNet::BitStream& out);
void WriteVehicleSyncExtras(const VehicleSyncExtras& block, RakNet::BitStream& out);

}  // namespace qor
