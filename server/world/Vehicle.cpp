// A vehicle's construction, look, switches and health, and the messages
// their setters queue.

#include "server/world/Vehicle.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "server/network/PacketInfo.h"
#include "server/PluginManager.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/StreamTables.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

// pi / 180 as a 32-bit float.
constexpr float kRadiansPerDegree = 0.017453292f;

// Damage reports the server forgets when the vehicle is made whole again.
constexpr std::uint16_t kHealthReportFlags =
    VehicleSyncExtras::kHasEngineHealth | VehicleSyncExtras::kHasSecondEngineValue | VehicleSyncExtras::kHasBodyHealth;
// Together 0x77, so clearing these bits leaves 0x08 and 0x80 of the flags byte as they were.
constexpr std::uint8_t kDamageStateFlags = 0x07 | 0x70;

// Colour bytes each colour mode carries; an unknown mode carries none.
std::size_t ColorByteCount(std::uint8_t mode) {
  // These counts must agree with the layouts that Construct and the colour setters store, because
  // WriteColors sends exactly this many bytes from the start of `colors_`.
  switch (mode) {
    case zavo::IVehicle::kPaletteColors: return 2;
    case zavo::IVehicle::kCustomColors: return 6;
    case zavo::IVehicle::kPaint: return 4;
    default: return 0;
  }
}

// A health value as the driver's client reports it: whole units, saturated.
std::int32_t HealthUnits(float health) {
  // Converting NaN or an out-of-range float to an integer is undefined in C++, so these cases are
  // settled before the cast.
  if (std::isnan(health)) return 0;
  // 2^31 is exact as a float while the largest int32 is not, hence the test with >=. The lower
  // limit, -2^31, is exact and converts normally, so it is tested with a strict <.
  if (health >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (health < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  // The cast drops the fraction towards zero: 350.7 becomes 350.
  return static_cast<std::int32_t>(health);
}

// A script number that may stand for a colour value: a whole number from 0
// to 2^32 - 1.
bool ToColorValue(double value, std::uint32_t& out) {
  // Written as a negation so that NaN fails too; infinity fails the upper limit and 1.5 fails the
  // floor test.
  if (!(value >= 0.0) || value >= 4294967296.0 || std::floor(value) != value) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

// All script colour values, or false when one of them is not one.
template <std::size_t N>
bool ToColorValues(std::span<const double> args, std::array<std::uint8_t, N>& bytes) {
  // On failure the earlier elements of `bytes` are already written, so callers must discard the
  // array.
  for (std::size_t i = 0; i < args.size() && i < N; ++i) {
    std::uint32_t value = 0;
    if (!ToColorValue(args[i], value)) return false;
    // Just the low byte is kept: 300 passes the check and is stored as 44.
    bytes[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

}  // namespace

// Builds the quaternion from half angles in degrees, turning about x first, then y, then z. The z
// angle is negated and shifted by a full turn, which flips the sign of all four components but
// describes the same rotation: zero angles give roughly (0, 0, 0, -1), still the identity.
zavo::quat_t Vehicle::QuaternionFromRotation(const _vector3<float>& rotation) {
  const float hx = rotation.x * kRadiansPerDegree * 0.5f;
  const float hy = rotation.y * kRadiansPerDegree * 0.5f;
  const float hz = (-360.0f - rotation.z) * kRadiansPerDegree * 0.5f;
  const float cx = std::cos(hx), sx = std::sin(hx);
  const float cy = std::cos(hy), sy = std::sin(hy);
  const float cz = std::cos(hz), sz = std::sin(hz);
  zavo::quat_t q;
  q.x = sx * cy * cz - cx * sy * sz;
  q.y = cx * sy * cz + sx * cy * sz;
  q.z = cx * cy * sz - sx * sy * cz;
  q.w = cx * cy * cz + sx * sy * sz;
  return q;
}

Vehicle::Vehicle(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
                 const std::string& numberPlate, std::uint8_t alpha, std::uint8_t locked, std::uint8_t engineOn,
                 std::uint8_t colorMode, std::uint32_t color1, std::uint32_t color2, std::uint32_t dimension)
    : zavo::IVehicle(kEntityKind) {
  model_ = model;
  alpha_ = alpha;
  dimension_ = dimension;
  // Must precede the message, which reads the plate and colours that this call stores.
  Construct(position, rotation, numberPlate, locked, engineOn, colorMode, color1, color2);

  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::CreateVehicle);
  RakNet::BitStream& out = *record.stream;
  WriteBaseFields(out);
  WriteWireText(out, numberPlate_);
  WriteColors(out);
  SendCreateToPlayers(record, GameMessageId::CreateVehicleInRange);

  EntityRegistry<Vehicle>::Get().Insert(this);
}

Vehicle::Vehicle(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
                 const std::string& numberPlate, std::uint8_t alpha, std::uint8_t locked, std::uint8_t engineOn,
                 std::uint8_t colorMode, std::uint32_t color1, std::uint32_t color2, std::uint32_t dimension,
                 const InitialLook& look)
    : zavo::IVehicle(kEntityKind) {
  model_ = model;
  alpha_ = alpha;
  dimension_ = dimension;
  Construct(position, rotation, numberPlate, locked, engineOn, colorMode, color1, color2);
  StoreVariables(look.variables);
  // Each mask bit has to mirror whether its mod differs from kNoMod, because WriteModifications
  // sends only the mods whose bits are set. The fields are set directly rather than through
  // SetMod, which would queue a change message for each type before the create message.
  for (std::uint8_t type = 0; type < kModTypes; ++type) {
    mods_[type] = look.mods[type];
    SetMaskBit(type, mods_[type] != kNoMod);
  }
  // The two entries after the mod types are switches: first neon, then custom tires. The neon
  // colour is not part of the look and keeps the value it already has.
  neonOn_ = look.mods[kModTypes] != 0 ? 1 : 0;
  SetMaskBit(kNeonMaskBit, neonOn_ != 0);
  SetMaskBit(kCustomTiresMaskBit, look.mods[kModTypes + 1] != 0);
  extras_ = look.extras;

  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::CreateVehicleWithData);
  RakNet::BitStream& out = *record.stream;
  // Unlike the plain create message, this one has the variables between the base fields and the
  // plate, and the modifications and extras after the colours.
  WriteBaseFields(out);
  WriteVariables(out);
  WriteWireText(out, numberPlate_);
  WriteColors(out);
  WriteModifications(out);
  out.Write(extras_);
  SendCreateToPlayers(record, GameMessageId::CreateVehicleWithDataInRange);

  EntityRegistry<Vehicle>::Get().Insert(this);
}

// Shared part of both constructors. It stores state and sends nothing, so each constructor can
// finish its own fields before writing its create message.
void Vehicle::Construct(const _vector3<float>& position, const _vector3<float>& rotation,
                        const std::string& numberPlate, std::uint8_t locked, std::uint8_t engineOn,
                        std::uint8_t colorMode, std::uint32_t color1, std::uint32_t color2) {
  position_ = position;
  rotation_ = rotation;
  // Unfitted mods hold kNoMod rather than 0, since 0 counts as a fitted mod.
  mods_.fill(kNoMod);
  orientation_ = QuaternionFromRotation(rotation);
  // Without a table, the streamed-by members keep their initial values.
  if (VehicleStreamedByTable* table = GetVehicleStreamedByTable()) {
    streamedBy_ = table->Acquire(id_);
    streamedByCount_ = table->Players();
  }
  locked_ = locked;
  if (engineOn != 0) stateBits_ |= kEngineOn;
  numberPlate_ = numberPlate;

  std::array<std::uint8_t, kColorBytes> bytes{};
  switch (colorMode) {
    case kPaletteColors:
      // The remaining bytes stay zero from the initialisation above.
      bytes = {static_cast<std::uint8_t>(color1), static_cast<std::uint8_t>(color2)};
      break;
    case kCustomColors:
    case kPaint:
      // The lowest byte comes first: a `color1` of 0x112233 is stored as 0x33, 0x22, 0x11, the
      // order in which GetCustomColor puts it back together.
      bytes = {static_cast<std::uint8_t>(color1), static_cast<std::uint8_t>(color1 >> 8),
               static_cast<std::uint8_t>(color1 >> 16), static_cast<std::uint8_t>(color2),
               static_cast<std::uint8_t>(color2 >> 8), static_cast<std::uint8_t>(color2 >> 16)};
      // Paint keeps two bytes of each value.
      if (colorMode == kPaint) bytes = {bytes[0], bytes[1], bytes[3], bytes[4]};
      break;
    default:
      break;
  }
  // An unknown mode is stored as given, with zeroed colours; WriteColors then sends neither the
  // mode nor any bytes.
  colorMode_ = colorMode;
  colors_ = bytes;
}

// --- messages ---

template <class WritePayload>
void Vehicle::SendChangeToAll(GameMessageId message, PacketReliability reliability, WritePayload&& write) {
  // The value behind the message has changed, so a create record built earlier no longer describes
  // the vehicle.
  createRecordValid_ = false;
  server::OutgoingPacketInfo& record = BeginBatchedMessage(message);
  record.stream->Write(id_);
  write(*record.stream);
  DeliverToAll(record, MEDIUM_PRIORITY, reliability);
}

// For changes that go just to the players streaming this vehicle. It leaves `createRecordValid_`
// alone, unlike SendChangeToAll.
template <class WritePayload>
void Vehicle::SendToStreamers(GameMessageId message, WritePayload&& write) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(message);
  record.stream->Write(id_);
  write(*record.stream);
  SendToStreamedPlayers(record);
}

void Vehicle::WriteColors(RakNet::BitStream& out) const {
  const std::size_t n = ColorByteCount(colorMode_);
  // Leaves out even the mode byte, so the record contains no colour part at all.
  if (n == 0) return;
  out.Write(colorMode_);
  AppendBytes(out, colors_.data(), n);
}

// The mask comes first because it tells the reader what follows: one byte per fitted mod in
// ascending type order, then the neon colour if its bit is set. Two fitted mods with neon on give
// the mask, two mod bytes and the colour. The custom tires bit has no data of its own.
void Vehicle::WriteModifications(RakNet::BitStream& out) const {
  out.Write(modMask_);
  for (std::uint8_t type = 0; type < kModTypes; ++type) {
    if (HasMaskBit(type)) out.Write(mods_[type]);
  }
  if (HasMaskBit(kNeonMaskBit)) AppendBytes(out, neonColor_.data(), neonColor_.size());
}

// --- switches ---

void Vehicle::SetStateBit(std::uint8_t bit, bool on) {
  // Sends the whole byte rather than the one bit, and does so even if nothing changed.
  stateBits_ = static_cast<std::uint8_t>(on ? stateBits_ | bit : stateBits_ & ~bit);
  SendToStreamers(GameMessageId::SetVehicleStateFlags, [this](RakNet::BitStream& out) { out.Write(stateBits_); });
}

// Takes over the state byte from a report and raises plugin events for the siren and horn bits
// that differ. If the horn was on and the report has horn and siren, XOR leaves the siren bit and
// just that event fires. Nothing is sent to players from here.
void Vehicle::ApplyReportedStateBits(std::uint8_t bits) {
  const std::uint8_t changed = stateBits_ ^ bits;
  // Stored before the callbacks, so a handler that asks the vehicle for its state sees the new
  // one.
  stateBits_ = bits;
  PluginManager& plugins = *PluginManager::GetInstance();
  if ((changed & kSiren) != 0) plugins.OnVehicleSirenToggle(this, (bits & kSiren) != 0);
  if ((changed & kHorn) != 0) plugins.OnVehicleHornToggle(this, (bits & kHorn) != 0);
}

void Vehicle::SetLocked(bool locked) {
  locked_ = locked ? 1 : 0;
  SendToStreamers(GameMessageId::SetVehicleLocked, [locked](RakNet::BitStream& out) { out.Write(locked); });
}

void Vehicle::SetMaskBit(int bit, bool on) {
  // The one must be 64 bits wide: shifting a plain int by 32 or more would be undefined. `bit` has
  // to lie between 0 and 63.
  const std::uint64_t mask = std::uint64_t{1} << bit;
  modMask_ = on ? modMask_ | mask : modMask_ & ~mask;
}

void Vehicle::SetCustomTires(bool on) {
  // The mask bit is the stored state here; there is no separate field to keep in step, as there is
  // for neon.
  SetMaskBit(kCustomTiresMaskBit, on);
  SendChangeToAll(GameMessageId::SetVehicleCustomTires, RELIABLE, [on](RakNet::BitStream& out) { out.Write(on); });
}

void Vehicle::SetMod(std::uint8_t type, std::uint8_t value) {
  // An unknown type is ignored without a message; it would otherwise write past the mod array or
  // touch the bits used for other switches.
  if (type >= kModTypes) return;
  // Setting kNoMod removes the mod: its bit is cleared, and later create records leave it out.
  SetMaskBit(type, value != kNoMod);
  mods_[type] = value;
  SendChangeToAll(GameMessageId::SetVehicleMod, RELIABLE,
                  [type, value](RakNet::BitStream& out) { FixedFields().Put(type).Put(value).AppendTo(out); });
}

void Vehicle::SetNeonEnabled(bool on) {
  // Returning early also protects the colour, since switching on resets it to white. Red neon
  // stays red when enabled again, but turns white after being switched off and on.
  if ((neonOn_ != 0) == on) return;
  neonOn_ = on ? 1 : 0;
  SetMaskBit(kNeonMaskBit, on);
  if (on) neonColor_ = {255, 255, 255};
  SendChangeToAll(GameMessageId::SetVehicleNeonEnabled, RELIABLE, [on](RakNet::BitStream& out) {
    // On is sent as one set bit, off as no payload after the id.
    if (on) out.Write1();
  });
}

void Vehicle::SetNeonColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Choosing a colour also switches neon on, and the colour message is the only one sent for both
  // changes.
  neonOn_ = 1;
  SetMaskBit(kNeonMaskBit, true);
  neonColor_ = {r, g, b};
  SendChangeToAll(GameMessageId::SetVehicleNeonColor, RELIABLE,
                  [this](RakNet::BitStream& out) { AppendBytes(out, neonColor_.data(), neonColor_.size()); });
}

void Vehicle::SetExtra(std::uint8_t index, bool on) {
  // Indexes past the last extra are dropped silently. For valid ones the message carries the full
  // set of bits, not the index that changed.
  if (index >= kExtras) return;
  const auto bit = static_cast<std::uint16_t>(1u << index);
  extras_ = static_cast<std::uint16_t>(on ? extras_ | bit : extras_ & ~bit);
  SendChangeToAll(GameMessageId::SetVehicleExtra, RELIABLE, [this](RakNet::BitStream& out) { out.Write(extras_); });
}

void Vehicle::SetNumberPlate(const std::string& plate) {
  numberPlate_ = plate;
  SendChangeToAll(GameMessageId::SetVehicleNumberPlate, RELIABLE_ORDERED,
                  [this](RakNet::BitStream& out) { WriteWireText(out, numberPlate_); });
}

// --- colours ---

std::uint32_t Vehicle::GetCustomColor(std::uint8_t index) const {
  // Outside custom mode, or for an index above 1, the answer is white; ScriptGetColorRGB returns
  // nullopt in the same cases, so scripts can tell them from real white.
  if (colorMode_ != kCustomColors || index > 1) return 0xFFFFFF;
  // Index 0 starts at byte 0 and index 1 at byte 3. Red 255, green 128, blue 0 gives 0x0080FF,
  // with red in the lowest byte.
  const std::uint8_t* c = &colors_[index * 3u];
  return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16;
}

std::uint8_t Vehicle::GetColor(std::uint8_t index) const {
  return colorMode_ != kCustomColors && index <= 1 ? colors_[index] : 0;
}

std::uint8_t Vehicle::GetPaint(std::uint8_t index) const {
  return colorMode_ != kCustomColors && index <= 1 ? colors_[2u + index] : 0;
}

std::optional<std::array<std::uint8_t, 3>> Vehicle::ScriptGetColorRGB(std::uint8_t index) const {
  if (colorMode_ != kCustomColors || index > 1) return std::nullopt;
  return std::array<std::uint8_t, 3>{colors_[index * 3u], colors_[index * 3u + 1], colors_[index * 3u + 2]};
}

// Common end of the colour setters. `bytes` may hold at most kColorBytes and must not view
// `colors_`, which is cleared before the copy.
void Vehicle::StoreColors(std::uint8_t mode, std::span<const std::uint8_t> bytes) {
  // Clearing first gives a short input zeros for the rest, while the message carries just the
  // bytes that were passed in.
  colors_.fill(0);
  std::copy(bytes.begin(), bytes.end(), colors_.begin());
  colorMode_ = mode;
  SendChangeToAll(GameMessageId::SetVehicleColor, RELIABLE_ORDERED, [mode, bytes](RakNet::BitStream& out) {
    out.Write(mode);
    AppendBytes(out, bytes.data(), bytes.size());
  });
}

void Vehicle::SetCustomColor(std::uint8_t primaryR, std::uint8_t primaryG, std::uint8_t primaryB,
                             std::uint8_t secondaryR, std::uint8_t secondaryG, std::uint8_t secondaryB) {
  const std::array<std::uint8_t, 6> bytes{primaryR, primaryG, primaryB, secondaryR, secondaryG, secondaryB};
  StoreColors(kCustomColors, bytes);
}

void Vehicle::SetColor(std::uint8_t primary, std::uint8_t secondary) {
  const std::array<std::uint8_t, 2> bytes{primary, secondary};
  StoreColors(kPaletteColors, bytes);
}

void Vehicle::SetPaint(std::pair<std::uint8_t, std::uint8_t> primary,
                       std::pair<std::uint8_t, std::uint8_t> secondary) {
  // Within each pair the second value is stored first, matching Construct, where it is the low
  // byte. Pairs (3, 27) and (0, 5) become 27, 3, 5, 0, as packed values 0x031B and 0x0005 would.
  const std::array<std::uint8_t, 4> bytes{primary.second, primary.first, secondary.second, secondary.first};
  StoreColors(kPaint, bytes);
}

void Vehicle::ScriptSetColor(std::span<const double> args) {
  // Runs before the arguments are checked, so a rejected call also discards the cached create
  // record, though it changes no colour and sends nothing.
  createRecordValid_ = false;
  std::array<std::uint8_t, 2> bytes{};
  if ((args.size() != 1 && args.size() != 2) || !ToColorValues(args, bytes)) return;
  // A single colour is sent alone; the secondary is stored as 0.
  StoreColors(kPaletteColors, std::span(bytes.data(), args.size() == 1 ? 1 : 2));
}

void Vehicle::ScriptSetColorRGB(std::span<const double> args) {
  createRecordValid_ = false;
  std::array<std::uint8_t, 6> bytes{};
  // Three values set the primary colour alone: the secondary is stored as black, and the message
  // has three colour bytes instead of six.
  if ((args.size() != 3 && args.size() != 6) || !ToColorValues(args, bytes)) return;
  StoreColors(kCustomColors, std::span(bytes.data(), args.size()));
}

void Vehicle::ScriptSetPaint(std::span<const double> args) {
  createRecordValid_ = false;
  std::array<std::uint8_t, 4> values{};
  if ((args.size() != 2 && args.size() != 4) || !ToColorValues(args, values)) return;
  // Swaps each pair into the storage order used by SetPaint. With two arguments the last two bytes
  // are zero and are not sent.
  const std::array<std::uint8_t, 4> bytes{values[1], values[0], values[3], values[2]};
  StoreColors(kPaint, std::span(bytes.data(), args.size()));
}

// --- health ---

float Vehicle::GetEngineHealth() const {
  // A clear flag means no damage is on record, so the stored number is ignored and full health
  // returned.
  if ((syncExtras_.flags & VehicleSyncExtras::kHasEngineHealth) == 0) return kFullHealth;
  return static_cast<float>(syncExtras_.engineHealth);
}

float Vehicle::GetBodyHealth() const {
  if ((syncExtras_.flags & VehicleSyncExtras::kHasBodyHealth) == 0) return kFullHealth;
  return static_cast<float>(syncExtras_.bodyHealth);
}

// Resets the stored health without telling anyone; Spawn and Repair send their own message
// afterwards.
void Vehicle::RestoreHealth() {
  constexpr auto kFull = static_cast<std::int32_t>(kFullHealth);
  syncExtras_.engineHealth = kFull;
  syncExtras_.secondEngineValue = kFull;
  syncExtras_.bodyHealth = kFull;
  syncExtras_.secondBodyValue = kFull;
  // With the report flags cleared, the getters return full health until damage is recorded again.
  syncExtras_.flags &= static_cast<std::uint16_t>(~kHealthReportFlags);
  syncData_.flags &= static_cast<std::uint8_t>(~kDamageStateFlags);
}

void Vehicle::Spawn(const _vector3<float>& position, float heading) {
  position_ = position;
  // Only the heading survives a spawn; the other two angles are reset to zero.
  rotation_ = _vector3<float>(0.0f, 0.0f, heading);
  RestoreHealth();
  SendToStreamers(GameMessageId::SpawnVehicle, [&position, heading](RakNet::BitStream& out) {
    FixedFields().Put(position).Put(heading).AppendTo(out);
  });
}

void Vehicle::Repair() {
  RestoreHealth();
  SendToStreamers(GameMessageId::RepairVehicle, [](RakNet::BitStream&) {});
}

void Vehicle::Explode() {
  syncExtras_.engineHealth = 0;
  syncExtras_.bodyHealth = 0;
  syncExtras_.secondBodyValue = 0;
  // Without these flags the getters would ignore the zeros and report full health.
  syncExtras_.flags |= VehicleSyncExtras::kHasEngineHealth | VehicleSyncExtras::kHasBodyHealth;
  SendToStreamers(GameMessageId::ExplodeVehicle, [](RakNet::BitStream&) {});
}

// Sets the report flag for a value below full health and clears it otherwise, so after setting a
// value above kFullHealth the getter returns exactly kFullHealth. The message goes to all players,
// not just those streaming the vehicle, and carries the original float rather than the stored
// whole units.
void Vehicle::SendHealth(GameMessageId message, std::uint16_t reportFlag, float health) {
  syncExtras_.flags = static_cast<std::uint16_t>(health < kFullHealth ? syncExtras_.flags | reportFlag
                                                                      : syncExtras_.flags & ~reportFlag);
  server::OutgoingPacketInfo& record = BeginDirectMessage(message);
  FixedFields().Put(id_).Put(health).AppendTo(*record.stream);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

void Vehicle::SetEngineHealth(float health) {
  syncExtras_.engineHealth = HealthUnits(health);
  SendHealth(GameMessageId::SetVehicleEngineHealth, VehicleSyncExtras::kHasEngineHealth, health);
}

void Vehicle::SetBodyHealth(float health) {
  syncExtras_.bodyHealth = HealthUnits(health);
  // The second body value follows the first, whereas SetEngineHealth leaves the second engine
  // value untouched.
  syncExtras_.secondBodyValue = syncExtras_.bodyHealth;
  SendHealth(GameMessageId::SetVehicleBodyHealth, VehicleSyncExtras::kHasBodyHealth, health);
}

}  // namespace qor
