/*
 * Builds the client's sync packets and reads the ones the server sends back. Each encoder derives
 * its flag bits from which optionals are set, then writes the fields in a fixed order through a
 * Writer that starts with the packet id. The layouts carry no field tags, so flags and write order
 * must change together or a reader loses its place. On the way back, DecodeRelay strips the
 * relay's own header and leaves a payload that, for on-foot packets, ReadOnFoot can take. The
 * functions share no state.
 */
#include "tools/bot/SyncPackets.h"

#include <cmath>
#include <cstring>

namespace zavo_bot {

namespace {

// Both constants serve HeadingDegrees and PackHeading, which must use the same values to undo each
// other.
constexpr float kPi = 3.1415927f;
constexpr float kDegreesPerRadian = 57.2957764f;

// Collects one packet, starting with its id byte. Put copies a value's memory as it is, so the
// argument's type decides how many bytes go out and the little-endian layout relies on a
// little-endian host. Take moves the bytes out, so it comes last.
class Writer {
 public:
  explicit Writer(std::uint8_t id) { bytes_.push_back(id); }
  template <class T>
  Writer& Put(T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    return *this;
  }
  Writer& Put(const Vec3& v) { return Put(v[0]).Put(v[1]).Put(v[2]); }
  Writer& Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // The length is a single byte, so a block may hold at most 255 bytes. An empty block is one zero
  // byte.
  Writer& Block(const Bytes& bytes) { return Put(static_cast<std::uint8_t>(bytes.size())).Raw(bytes); }
  Bytes Take() { return std::move(bytes_); }
  // Room for a field whose value is known later.
  std::size_t Mark() const { return bytes_.size(); }
  void PutAt(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value);
    bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }

 private:
  Bytes bytes_;
};

// Bits 0x01 and 0x04 work the other way round from the rest: set, they leave health or armour out.
// Flags 0 therefore give 5 bytes (flags, health, armour), flags 0x05 give just 1, and flags 0x0A
// give 9.
void PutPedState(Writer& w, const PedState& s) {
  w.Put(s.flags);
  if ((s.flags & 0x01) == 0) w.Put(s.health);
  if (s.flags & 0x02) w.Put(s.second);
  if ((s.flags & 0x04) == 0) w.Put(s.armour);
  if (s.flags & 0x08) w.Put(s.third);
  if (s.flags & 0x20) w.Put(s.fourth);
}

// Block E is written even when it is empty. `next` counts set bits, not bit positions: mask 0x05
// with one entry gives that entry to bit 0 and an empty block to bit 2, so the number of blocks
// always matches the mask. Entries beyond the set bits are left out.
void PutMask(Writer& w, const MaskBlocks& m) {
  w.Put(m.mask).Block(m.e);
  std::size_t next = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((m.mask >> bit & 1) == 0) continue;
    w.Block(next < m.perBit.size() ? m.perBit[next] : Bytes{});
    ++next;
  }
}

void PutWeapon(Writer& w, const Weapon& weapon) { w.Put(weapon.hash).Put(weapon.ammo); }

// Flags come as an argument because a driver's report adds a bit of its own to those of
// VehicleFlags. The state parts go out as they are, without a length, so they must match the state
// flags.
void PutVehicleReport(Writer& w, const VehicleReport& r, std::uint16_t flags) {
  w.Put(flags);
  if (r.movement) w.Put(r.movement->first).Put(r.movement->second);
  if (r.rotation) w.Put(r.rotation->first).Put(r.rotation->second);
  w.Raw(r.stateParts);
}

// Bits are only added here, so stateFlags must leave 0x0001 and 0x0002 clear; otherwise they would
// announce vectors that are not written.
std::uint16_t VehicleFlags(const VehicleReport& r) {
  std::uint16_t flags = r.stateFlags;
  if (r.movement) flags |= 0x0001;
  if (r.rotation) flags |= 0x0002;
  return flags;
}

// On-foot reports and ped records share their first seven flags and the
// fields those announce: position, heading, weapon and ped state first, then
// each kind's own fields, then blocks C and D and the mask.
template <class Posture>
std::uint16_t PostureFlags(const Posture& r) {
  // PutPostureHead and PutPostureTail test these same optionals, which keeps the flags and the
  // fields in step. A new field needs a bit here and a write there.
  std::uint16_t flags = 0;
  if (r.position) flags |= 0x0001;
  if (r.heading) flags |= 0x0002;
  if (r.weapon) flags |= 0x0004;
  if (r.pedState) flags |= 0x0008;
  if (r.blockC) flags |= 0x0010;
  if (r.blockD) flags |= 0x0020;
  if (r.mask) flags |= 0x0040;
  return flags;
}
template <class Posture>
void PutPostureHead(Writer& w, const Posture& r) {
  if (r.position) w.Put(*r.position);
  // A heading takes four bytes on the wire, the packed value and two zero bytes. The explicit type
  // matters, as a plain 0 would be written as a four-byte int.
  if (r.heading) w.Put(*r.heading).Put(std::uint16_t{0});
  if (r.weapon) PutWeapon(w, *r.weapon);
  if (r.pedState) PutPedState(w, *r.pedState);
}
// Separate from the head because on-foot blocks A and B, or a ped's four skipped bytes, go in
// between.
template <class Posture>
void PutPostureTail(Writer& w, const Posture& r) {
  if (r.blockC) w.Block(*r.blockC);
  if (r.blockD) w.Block(*r.blockD);
  if (r.mask) PutMask(w, *r.mask);
}

// Either reads the whole value and moves `at` past it, or returns false and leaves both untouched.
template <class T>
bool Get(std::span<const std::uint8_t> bytes, std::size_t& at, T& value) {
  if (at + sizeof(T) > bytes.size()) return false;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  at += sizeof(T);
  return true;
}

}  // namespace

Bytes ByteBlock(const Bytes& bytes) {
  // Braces make a vector holding the one length byte; parentheses would make that many zero bytes.
  // As in Writer::Block, the length must fit in 255.
  Bytes out{static_cast<std::uint8_t>(bytes.size())};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Bytes EncodePedState(const PedState& state) {
  // Writer always starts with an id byte, so a placeholder goes in and is erased below, leaving
  // the bare block for use inside stateParts.
  Writer w(0);
  PutPedState(w, state);
  Bytes out = w.Take();
  out.erase(out.begin());
  return out;
}

Bytes EncodePlayerSync(const OnFoot& r) {
  // extraFlags should hold only bits that announce nothing, since no bytes are written for them. A
  // report with just position and heading has flags 0x0003 and takes 1 + 2 + 12 + 4 = 19 bytes.
  std::uint16_t flags = r.extraFlags | PostureFlags(r);
  if (r.blockF) flags |= 0x0080;
  if (r.blocksAB) flags |= 0x0100;
  Writer w(sync::kPlayer);
  w.Put(flags);
  PutPostureHead(w, r);
  // Blocks A and B come before C and D although their bit, 0x0100, is higher: the order of bits is
  // not the order of fields.
  if (r.blocksAB) w.Block(r.blocksAB->first).Block(r.blocksAB->second);
  PutPostureTail(w, r);
  if (r.blockF) w.Block(*r.blockF);
  return w.Take();
}

Bytes EncodePedSync(std::span<const PedRecord> records) {
  Writer w(sync::kPed);
  // The count is one byte, so a packet holds at most 255 records. Records carry no length, and a
  // reader finds the next one only by following the flags of the current one.
  w.Put(static_cast<std::uint8_t>(records.size()));
  for (const PedRecord& r : records) {
    std::uint16_t flags = PostureFlags(r);
    // Bit 0x0100 means four raw bytes here, but blocks A and B in an on-foot report.
    if (r.skipped) flags |= 0x0100;
    if (r.seat) flags |= 0x0200;
    w.Put(r.id).Put(flags);
    // The seat goes right after the flags, ahead of the position, despite having the highest bit.
    if (r.seat) w.Put(r.seat->first).Put(r.seat->second);
    PutPostureHead(w, r);
    if (r.skipped) w.Raw(Bytes(r.skipped->begin(), r.skipped->end()));
    PutPostureTail(w, r);
  }
  return w.Take();
}

Bytes EncodePassengerSync(const Passenger& r) {
  std::uint16_t flags = 0;
  // The same two bits as in PostureFlags, but the fixed fields come before the flags here: 7 bytes
  // up to and including them, and a weapon adds 6.
  if (r.weapon) flags |= 0x0004;
  if (r.pedState) flags |= 0x0008;
  Writer w(sync::kPassenger);
  w.Put(r.vehicle).Put(r.seat).Put(r.unused).Put(flags);
  if (r.weapon) PutWeapon(w, *r.weapon);
  if (r.pedState) PutPedState(w, *r.pedState);
  return w.Take();
}

Bytes EncodeDriverSync(const Driver& r) {
  std::uint16_t flags = VehicleFlags(r.report);
  if (r.occupant) flags |= 0x0800;
  Writer w(sync::kVehicle);
  w.Put(r.vehicle);
  PutVehicleReport(w, r.report, flags);
  // An occupant with neither weapon nor ped state still writes its two flag bytes as zero, because
  // 0x0800 has promised them.
  if (r.occupant) {
    std::uint16_t occupant = 0;
    if (r.occupant->weapon) occupant |= 0x04;
    if (r.occupant->pedState) occupant |= 0x08;
    w.Put(occupant);
    if (r.occupant->weapon) PutWeapon(w, *r.occupant->weapon);
    if (r.occupant->pedState) PutPedState(w, *r.occupant->pedState);
  }
  return w.Take();
}

Bytes EncodeUnoccupiedSync(std::span<const std::pair<std::uint16_t, VehicleReport>> records) {
  Writer w(sync::kUnoccupied);
  w.Put(static_cast<std::uint8_t>(records.size()));
  for (const auto& [vehicle, report] : records) {
    w.Put(vehicle);
    // No driver bit is added here, so a record with only movement is 2 + 2 + 24 = 28 bytes.
    PutVehicleReport(w, report, VehicleFlags(report));
  }
  return w.Take();
}

Bytes EncodeTickSync(std::uint32_t value) { return Writer(sync::kTick).Put(value).Take(); }

Bytes EncodeVoice(const Bytes& payload) { return Writer(sync::kVoice).Raw(payload).Take(); }

Bytes EncodeDataRelay(std::uint16_t target, std::array<std::uint8_t, 2> carried, const Bytes& data,
                      std::optional<std::uint16_t> lengthValue) {
  return Writer(sync::kDataRelay)
      .Put(target)
      .Put(carried[0])
      .Put(carried[1])
      .Put(lengthValue.value_or(static_cast<std::uint16_t>(data.size() * 8)))
      .Raw(data)
      .Take();
}

std::optional<Relay> DecodeRelay(std::span<const std::uint8_t> bytes) {
  // Three bytes cover the id and the sender, so the first Get below cannot fail. A tick answer is
  // refused by the switch, as it has no sender and is read by DecodeTickAnswer.
  if (bytes.size() < 3) return std::nullopt;
  switch (bytes[0]) {
    case sync::kPlayer: case sync::kPassenger: case sync::kVehicle: case sync::kUnoccupied: case sync::kPed:
    case sync::kVoice: case sync::kDataRelay:
      break;
    default:
      return std::nullopt;
  }
  Relay relay;
  relay.id = bytes[0];
  std::size_t at = 1;
  Get(bytes, at, relay.sender);
  if (relay.id == sync::kVehicle) {
    std::uint16_t ping = 0;
    if (!Get(bytes, at, ping)) return std::nullopt;
    relay.ping = ping;
  }
  // The payload starts at offset 3, or 5 for a driver's packet, and may be empty. For id 138 it
  // begins with the flags, where ReadOnFoot starts.
  relay.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return relay;
}

std::optional<OnFootView> ReadOnFoot(std::span<const std::uint8_t> payload) {
  OnFootView view;
  std::size_t at = 0;
  if (!Get(payload, at, view.flags)) return std::nullopt;
  if (view.flags & 0x0001) {
    Vec3 p{};
    if (!Get(payload, at, p[0]) || !Get(payload, at, p[1]) || !Get(payload, at, p[2])) return std::nullopt;
    view.position = p;
  }
  // Position and heading are the first fields after the flags, so they can be read without knowing
  // the others. Reading further would first have to skip the two zero bytes after the heading.
  if (view.flags & 0x0002) {
    std::uint16_t h = 0;
    if (!Get(payload, at, h)) return std::nullopt;
    view.heading = h;
  }
  return view;
}

std::optional<TickAnswer> DecodeTickAnswer(std::span<const std::uint8_t> bytes) {
  // Nine bytes are the id and two 32-bit values; with the exact size checked, the results of Get
  // need no test.
  if (bytes.size() != 9 || bytes[0] != sync::kTick) return std::nullopt;
  TickAnswer answer;
  std::size_t at = 1;
  Get(bytes, at, answer.clientValue);
  Get(bytes, at, answer.tickCount);
  return answer;
}

float HeadingDegrees(std::uint16_t packed) {
  return (static_cast<float>(packed) / 10000.0f - kPi) * kDegreesPerRadian;
}

// Adding pi makes the angle non-negative: -180 packs to 0, 0 to 31416, 90 to 47124 and 180 to
// 62832. Degrees must lie between -180 and about 195 for the result to fit 16 bits.
std::uint16_t PackHeading(float degrees) {
  return static_cast<std::uint16_t>(std::lround((degrees / kDegreesPerRadian + kPi) * 10000.0f));
}

}  // namespace zavo_bot
