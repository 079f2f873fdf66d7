#pragma once
// The client's sync packets, written and read as a game client does: the
// whole-byte, little-endian layouts of on-foot, ped, passenger, driver,
// unoccupied-vehicle, tick, voice and data-relay packets, and the relays the
// server forwards from other players. Nothing here is shared with the server.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tools/bot/Messages.h"

namespace zavo_bot {

namespace sync {
inline constexpr std::uint8_t kPlayer = 138, kTick = 141, kPassenger = 142, kVehicle = 144, kUnoccupied = 146,
                              kPed = 147, kVoice = 152, kDataRelay = 153;
}

using Vec3 = std::array<float, 3>;

struct Weapon {
  std::uint32_t hash = 0;
  std::uint16_t ammo = 0;
};

// The ped state block: flags, then the fields the flags select.
struct PedState {
  std::uint8_t flags = 0;
  std::uint16_t health = 0;  // health + 100 in the low 13 bits
  std::uint16_t second = 0;
  std::uint16_t armour = 0;
  std::uint16_t third = 0;
  std::uint8_t fourth = 0;
};

// The mask byte, block E and one block per set mask bit (in bit order).
struct MaskBlocks {
  std::uint8_t mask = 0;
  Bytes e;
  std::vector<Bytes> perBit;
};

struct OnFoot {
  std::optional<Vec3> position;
  std::optional<std::uint16_t> heading;  // packed: (degrees / 57.2957764 + pi) x 10000
  std::optional<Weapon> weapon;
  std::optional<PedState> pedState;
  std::optional<std::pair<Bytes, Bytes>> blocksAB;
  std::optional<Bytes> blockC, blockD, blockF;
  std::optional<MaskBlocks> mask;
  std::uint16_t extraFlags = 0;  // flags 0x0200.. that carry nothing
};
Bytes EncodePlayerSync(const OnFoot& report);

struct PedRecord {
  std::uint16_t id = 0;
  std::optional<std::pair<std::uint16_t, std::uint8_t>> seat;  // vehicle id, seat
  std::optional<Vec3> position;
  std::optional<std::uint16_t> heading;
  std::optional<Weapon> weapon;
  std::optional<PedState> pedState;
  std::optional<std::array<std::uint8_t, 4>> skipped;
  std::optional<Bytes> blockC, blockD;
  std::optional<MaskBlocks> mask;
};
Bytes EncodePedSync(std::span<const PedRecord> records);

struct Passenger {
  std::uint16_t vehicle = 0;
  std::uint8_t seat = 0;
  std::uint8_t unused = 0;
  std::optional<Weapon> weapon;
  std::optional<PedState> pedState;
};
Bytes EncodePassengerSync(const Passenger& report);

// The vehicle part of a driver's or controller's report. `stateFlags` are
// the flags 0x0004 .. 0x1000 of the parts in `stateParts`, already encoded.
struct VehicleReport {
  std::optional<std::pair<Vec3, Vec3>> movement;  // position, velocity
  std::optional<std::pair<Vec3, Vec3>> rotation;  // radians, second vector
  std::uint16_t stateFlags = 0;
  Bytes stateParts;
};
struct Occupant {
  std::optional<Weapon> weapon;
  std::optional<PedState> pedState;
};
struct Driver {
  std::uint16_t vehicle = 0;
  VehicleReport report;
  std::optional<Occupant> occupant;
};
Bytes EncodeDriverSync(const Driver& report);
Bytes EncodeUnoccupiedSync(std::span<const std::pair<std::uint16_t, VehicleReport>> records);

// Pieces of the state parts.
Bytes ByteBlock(const Bytes& bytes);  // u8 length, then the bytes
Bytes EncodePedState(const PedState& state);

Bytes EncodeTickSync(std::uint32_t value);
Bytes EncodeVoice(const Bytes& payload);
// 153 | target | two carried bytes | u16 length value | data. The length
// value defaults to the bits of the data.
Bytes EncodeDataRelay(std::uint16_t target, std::array<std::uint8_t, 2> carried, const Bytes& data,
                      std::optional<std::uint16_t> lengthValue = std::nullopt);

// ---- what the server sends ----

// A relayed sync packet: its first byte, the sender's id, the driver's ping
// (144 only), then the sender's packet after its first byte.
struct Relay {
  std::uint8_t id = 0;
  std::uint16_t sender = 0;
  std::optional<std::uint16_t> ping;
  Bytes payload;
};
std::optional<Relay> DecodeRelay(std::span<const std::uint8_t> bytes);

// The on-foot fields of a relayed 138 payload that the bot looks at.
struct OnFootView {
  std::uint16_t flags = 0;
  std::optional<Vec3> position;
  std::optional<std::uint16_t> heading;
};
std::optional<OnFootView> ReadOnFoot(std::span<const std::uint8_t> payload);

struct TickAnswer {
  std::uint32_t clientValue = 0;
  std::uint32_t tickCount = 0;
};
std::optional<TickAnswer> DecodeTickAnswer(std::span<const std::uint8_t> bytes);

// Degrees of a packed heading, and the packed form of degrees.
float HeadingDegrees(std::uint16_t packed);
std::uint16_t PackHeading(float degrees);

}  // namespace zavo_bot
