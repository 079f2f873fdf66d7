#pragma once
// Vehicles: their look and switches, what the driver reports, the 16 seats
// with the controller rule that follows the occupants, trailers and the
// vehicle towing them, the players that stream the vehicle, and the records
// written for joining players and for players streaming the vehicle in.
//
// Life of a vehicle: a creator (plug-in pool, script pool, map loader) builds
// it with CreateEntity<Vehicle>; the constructor queues the create messages
// (the full message to the players in range, the short one to the others) and
// registers it. Destroying it ejects the occupants, detaches its trailers and
// leaves the vehicle towing it, so no seat, trailer list or tower field of a
// live entity keeps pointing at it.
//
// Trailer links always agree on both sides: a vehicle is in a tower's
// trailer list exactly while its tower field names that tower. Only attaching
// can be refused by a plug-in; detaching is announced and always happens.
//
// Main thread only, apart from SendToStreamedPlayers, which the streaming
// workers reach through the entity's controller change.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raknet/GameMessage.h"
#include "raknet/PacketPriority.h"
#include "server/world/SyncBlocks.h"
#include "server/world/VehicleSyncBlocks.h"
#include "zavo/IVehicle.h"

namespace RakNet {
class BitStream;
}
namespace server {
struct OutgoingPacketInfo;
}

namespace qor {

class Player;

class Vehicle final : public zavo::IVehicle {
 public:
  static constexpr entity_t kEntityKind = entity_t::Vehicle;
  static constexpr std::uint8_t kNoSeat = 255;
  // Squared 3D distance within which a tower may take a trailer (32 units).
  static constexpr float kMaxTrailerDistanceSquared = 1024.0f;
  static constexpr float kFullHealth = 1000.0f;

  // Bits of the state byte.
  static constexpr std::uint8_t kHorn = 1 << 0;
  static constexpr std::uint8_t kSiren = 1 << 1;
  static constexpr std::uint8_t kLights = 1 << 2;
  static constexpr std::uint8_t kHighbeams = 1 << 3;
  static constexpr std::uint8_t kTaxiLights = 1 << 4;
  static constexpr std::uint8_t kEngineOn = 1 << 5;
  static constexpr std::uint8_t kRocketBoost = 1 << 6;

  // Bits of the modification mask beyond the mod types 0..57.
  static constexpr int kNeonMaskBit = 58;
  static constexpr int kCustomTiresMaskBit = 59;

  // What a vehicle created with its full look carries from the start: shared
  // variables (stored without a message of their own), the 58 mod values
  // followed by the neon switch and the custom-tyres switch, and the extras.
  struct InitialLook {
    std::map<std::uint64_t, zavo::arg_t> variables;
    std::array<std::uint8_t, kModTypes + 2> mods{};
    std::uint16_t extras = 0;
  };

  // Rotation in degrees. The colour values are read by the colour mode:
  // palette colours from their low bytes, custom colours from their low three
  // bytes (r, g, b), paint from their low 16 bits.
  Vehicle(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
          const std::string& numberPlate, std::uint8_t alpha, std::uint8_t locked, std::uint8_t engineOn,
          std::uint8_t colorMode, std::uint32_t color1, std::uint32_t color2, std::uint32_t dimension);
  // The same with the full look, announced in one create message.
  Vehicle(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
          const std::string& numberPlate, std::uint8_t alpha, std::uint8_t locked, std::uint8_t engineOn,
          std::uint8_t colorMode, std::uint32_t color1, std::uint32_t color2, std::uint32_t dimension,
          const InitialLook& look);
  ~Vehicle();

  // Carries the occupants along (their dimension only) in one message.
  void SetDimension(std::uint32_t dimension) override;

  // --- zavo::IVehicle ---
  bool GetSiren() const override { return HasState(kSiren); }
  void SetSiren(bool on) override { SetStateBit(kSiren, on); }
  bool GetHorn() const override { return HasState(kHorn); }
  bool GetHighbeams() const override { return HasState(kHighbeams); }
  void SetHighbeams(bool on) override { SetStateBit(kHighbeams, on); }
  bool GetLights() const override { return HasState(kLights); }
  void SetLights(bool on) override { SetStateBit(kLights, on); }
  bool GetEngine() const override { return HasState(kEngineOn); }
  void SetEngine(bool on) override { SetStateBit(kEngineOn, on); }
  bool GetTaxiLights() const override { return HasState(kTaxiLights); }
  void SetTaxiLights(bool on) override { SetStateBit(kTaxiLights, on); }
  bool GetRocketBoost() const override { return HasState(kRocketBoost); }
  std::uint8_t GetBrake() const override { return brake_; }
  float GetSteerAngle() const override { return steerAngle_; }
  float GetGasPedal() const override { return 0.0f; }
  float GetEngineHealth() const override;
  float GetBodyHealth() const override;
  zavo::IEntity* GetOccupant(std::uint8_t seat) const override { return GetOccupantAt(seat); }
  std::vector<zavo::IEntity*> GetOccupants() const override;
  void SetOccupant(std::uint8_t seat, zavo::IEntity* occupant) override;
  bool GetLocked() const override { return locked_ != 0; }
  void SetLocked(bool locked) override;
  bool GetCustomTires() const override { return HasMaskBit(kCustomTiresMaskBit); }
  void SetCustomTires(bool on) override;
  bool IsDead() const override { return GetEngineHealth() == 0.0f; }
  void Explode() override;
  void Spawn(const _vector3<float>& position, float heading) override;
  std::uint8_t GetMod(std::uint8_t type) const override { return type < kModTypes ? mods_[type] : 0; }
  void SetMod(std::uint8_t type, std::uint8_t value) override;
  bool GetNeonEnabled() const override { return neonOn_ != 0; }
  void SetNeonEnabled(bool on) override;
  void SetNeonColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
  zavo::rgba_t GetNeonColor() const override { return {neonColor_[0], neonColor_[1], neonColor_[2], 255}; }
  void Repair() override;
  std::uint32_t GetCustomColor(std::uint8_t index) const override;
  std::uint8_t GetColor(std::uint8_t index) const override;
  std::uint8_t GetPaint(std::uint8_t index) const override;
  void SetCustomColor(std::uint8_t primaryR, std::uint8_t primaryG, std::uint8_t primaryB, std::uint8_t secondaryR,
                      std::uint8_t secondaryG, std::uint8_t secondaryB) override;
  void SetColor(std::uint8_t primary, std::uint8_t secondary) override;
  void SetPaint(std::pair<std::uint8_t, std::uint8_t> primary,
                std::pair<std::uint8_t, std::uint8_t> secondary) override;
  std::uint8_t GetColorMode() const override { return colorMode_; }
  const std::string& GetNumberPlate() const override { return numberPlate_; }
  void SetNumberPlate(const std::string& plate) override;
  bool IsStreamed(zavo::IPlayer* player) const override;
  std::vector<zavo::IPlayer*> GetStreamedPlayers() const override;
  std::uint8_t GetLivery() const override { return mods_[kLiveryMod]; }
  void SetLivery(std::uint8_t value) override { SetMod(kLiveryMod, value); }
  std::uint8_t GetWheelColor() const override { return mods_[kLiveryMod + 1]; }
  void SetWheelColor(std::uint8_t value) override { SetMod(kLiveryMod + 1, value); }
  std::uint8_t GetWheelType() const override { return mods_[kLiveryMod + 2]; }
  void SetWheelType(std::uint8_t value) override { SetMod(kLiveryMod + 2, value); }
  std::uint8_t GetNumberPlateType() const override { return mods_[kLiveryMod + 3]; }
  void SetNumberPlateType(std::uint8_t value) override { SetMod(kLiveryMod + 3, value); }
  std::uint8_t GetPearlescentColor() const override { return mods_[kLiveryMod + 4]; }
  void SetPearlescentColor(std::uint8_t value) override { SetMod(kLiveryMod + 4, value); }
  std::uint8_t GetWindowTint() const override { return mods_[kLiveryMod + 5]; }
  void SetWindowTint(std::uint8_t value) override { SetMod(kLiveryMod + 5, value); }
  std::uint8_t GetDashboardColor() const override { return mods_[kLiveryMod + 6]; }
  void SetDashboardColor(std::uint8_t value) override { SetMod(kLiveryMod + 6, value); }
  std::uint8_t GetTrimColor() const override { return mods_[kLiveryMod + 7]; }
  void SetTrimColor(std::uint8_t value) override { SetMod(kLiveryMod + 7, value); }
  bool GetExtra(std::uint8_t index) const override { return index < kExtras && (extras_ >> index & 1) != 0; }
  void SetExtra(std::uint8_t index, bool on) override;
  float GetMovableState() const override { return movableState_; }
  const zavo::quat_t& GetQuaternion() const override { return orientation_; }
  float GetHeading() const override { return rotation_.z; }
  zavo::IVehicle* GetTraileredBy() const override { return towedBy_; }
  zavo::IVehicle* GetTrailer() const override { return trailers_.empty() ? nullptr : trailers_.front(); }
  std::vector<zavo::IVehicle*> GetTrailers() const override { return {trailers_.begin(), trailers_.end()}; }

  // --- health, written by the server itself ---
  // Store `health` as the engine (or body) health and mark it reported while
  // below 1000; every player hears of it.
  void SetEngineHealth(float health);
  void SetBodyHealth(float health);

  // --- script forms ---
  // Arguments as numbers; anything that is not a non-negative integer below
  // 2^32 (a script value that is no number arrives as NaN) stops the call
  // after the cached create record was marked stale.
  void ScriptSetColor(std::span<const double> args);        // primary [, secondary]
  void ScriptSetColorRGB(std::span<const double> args);     // r, g, b [, r, g, b]
  void ScriptSetPaint(std::span<const double> args);        // p0, p1 [, p2, p3]
  // {r, g, b} of custom colour 0 or 1, nothing without custom colours.
  std::optional<std::array<std::uint8_t, 3>> ScriptGetColorRGB(std::uint8_t index) const;
  // The occupant of a seat when it is a player, else null.
  Player* ScriptGetOccupant(std::uint8_t seat) const;
  // The players among the occupants, in seat order.
  std::vector<Player*> ScriptGetOccupants() const;
  void ScriptSetOccupant(std::uint8_t seat, Player* player) { SetOccupant(seat, AsEntity(player)); }
  Vehicle* ScriptGetTrailer() const { return trailers_.empty() ? nullptr : trailers_.front(); }
  std::vector<zavo::IPlayer*> ScriptGetStreamedPlayers() const { return GetStreamedPlayers(); }
  bool ScriptIsStreamed(zavo::IPlayer* player) const { return IsStreamed(player); }
  // Changes nothing while the current controller sits in this vehicle or is
  // the given player; otherwise hands control over with flag 1.
  void ScriptSetController(Player* player);

  // --- seats and control ---
  // The player or ped in seat 0..15, or null.
  Entity* GetOccupantAt(std::uint8_t seat) const { return seat < kSeats ? seats_[seat] : nullptr; }
  // Puts `occupant` (a player, a ped, or null for nobody) into the seat and
  // moves control the way the occupants ask for; returns who sat there
  // before. Seats above 15: nothing, null.
  Entity* SetOccupantAt(Entity* occupant, std::uint8_t seat);
  // The occupant of the lowest seat taken, or null.
  Entity* GetFirstOccupant() const;
  // The live player whose id is the controller id, or null.
  Player* GetController() const;
  std::uint16_t GetControllerId() const { return controller_; }
  // The player (flag as given) or nobody (flag 0) controls this vehicle and,
  // with flag 1 (0 for nobody), every trailer down the towing chain.
  void SetController(Player* player, std::uint8_t flag);

  // --- trailers ---
  Vehicle* GetTower() const { return towedBy_; }
  const std::vector<Vehicle*>& Trailers() const { return trailers_; }
  // Hangs this vehicle on `tower` (null: takes it off its tower). A vehicle
  // already towed is first taken off. Refused (false) when `tower` is the
  // current tower, this vehicle or one of the vehicles it tows, lies more
  // than 32 units away, or a plug-in refuses; also when either vehicle was
  // destroyed meanwhile.
  bool SetTraileredBy(Vehicle* tower);
  // On the tower: attaches (refusable by a plug-in; the trailer's tower field
  // is set with it) or detaches (always; the event only announces it) the
  // trailer. With `handOver` the trailer gets the tower's controller.
  bool UpdateTrailer(Vehicle* trailer, bool attach, bool handOver);

  // --- streaming ---
  // Whether player `id` streams the vehicle.
  bool IsStreamedBy(std::uint16_t playerId) const {
    return playerId < streamedByCount_ && streamedBy_[playerId] != 0;
  }
  void SetStreamedBy(std::uint16_t playerId, bool streamed) {
    if (playerId < streamedByCount_) streamedBy_[playerId] = streamed ? 1 : 0;
  }
  // Addresses the record to the players that stream the vehicle (ascending
  // ids, MEDIUM_PRIORITY, RELIABLE); dropped when nobody does.
  void SendToStreamedPlayers(server::OutgoingPacketInfo& record, bool fromWorker = false);
  // The same without `excluded`.
  void CollectStreamedPlayerIds(server::OutgoingPacketInfo& record, std::uint16_t excluded);

  // --- records ---
  // The join-snapshot record, cached until a setter changes what it holds.
  void WriteSnapshot(RakNet::BitStream& out);
  // The record a player streaming the vehicle in receives; with
  // `useSavedPosition` the saved (real) position, for a streaming pass that
  // runs while the position is moved ahead along the velocity.
  void WriteSync(RakNet::BitStream& out, bool useSavedPosition) const;

  // --- vehicle prediction of the player update ---
  // Moves the vehicle `seconds` ahead along its velocity, keeping the real
  // position; RestorePosition puts it back.
  void PredictPosition(float seconds) {
    savedPosition_ = position_;
    position_.x += seconds * velocity_.x;
    position_.y += seconds * velocity_.y;
    position_.z += seconds * velocity_.z;
  }
  void RestorePosition() { position_ = savedPosition_; }
  const _vector3<float>& GetSavedPosition() const { return savedPosition_; }

  // --- what the sync layer reports ---
  VehicleSyncData& SyncData() { return syncData_; }
  const VehicleSyncData& SyncData() const { return syncData_; }
  VehicleSyncExtras& SyncExtras() { return syncExtras_; }
  const VehicleSyncExtras& SyncExtras() const { return syncExtras_; }
  VehicleStateParts& StateParts() { return stateParts_; }
  const VehicleStateParts& StateParts() const { return stateParts_; }
  // A driver's (or controller's) report; no message of its own (the relays
  // carry it to the others).
  void StoreReportedMovement(const _vector3<float>& position, const _vector3<float>& velocity) {
    position_ = position;
    velocity_ = velocity;
  }
  // Rotation in degrees, and the vector reported with it.
  void StoreReportedRotation(const _vector3<float>& rotation, const _vector3<float>& second) {
    rotation_ = rotation;
    secondVector_ = second;
  }
  const _vector3<float>& GetSecondVector() const { return secondVector_; }
  void SetQuaternion(const zavo::quat_t& orientation) { orientation_ = orientation; }
  void SetSteerAngle(float angle) { steerAngle_ = angle; }
  void SetBrake(std::uint8_t brake) { brake_ = brake; }
  void SetMovableState(float state) { movableState_ = state; }
  std::uint8_t GetStateBits() const { return stateBits_; }
  // Stores a reported state byte; announces a siren change, then a horn
  // change, to the vehicle handlers.
  void ApplyReportedStateBits(std::uint8_t bits);
  std::uint64_t GetModMask() const { return modMask_; }
  std::uint16_t GetExtras() const { return extras_; }

  // The orientation of a rotation in degrees.
  static zavo::quat_t QuaternionFromRotation(const _vector3<float>& rotation);

 private:
  static constexpr std::uint8_t kLiveryMod = 50;
  static constexpr std::uint8_t kColorBytes = 6;

  static Entity* AsEntity(Player* player);

  // Construction shared by both constructors, up to the create message.
  void Construct(const _vector3<float>& position, const _vector3<float>& rotation, const std::string& numberPlate,
                 std::uint8_t locked, std::uint8_t engineOn, std::uint8_t colorMode, std::uint32_t color1,
                 std::uint32_t color2);
  // Queues the create message `record` (its id `outOfRange`) to the players
  // out of range and, as `inRange` followed by position and rotation, to the
  // players in range, who start streaming the vehicle.
  void SendCreateToPlayers(server::OutgoingPacketInfo& record, GameMessageId inRange);

  bool HasState(std::uint8_t bit) const { return (stateBits_ & bit) != 0; }
  void SetStateBit(std::uint8_t bit, bool on);
  bool HasMaskBit(int bit) const { return (modMask_ >> bit & 1) != 0; }
  void SetMaskBit(int bit, bool on);
  void StoreColors(std::uint8_t mode, std::span<const std::uint8_t> bytes);
  // Mode byte and colour bytes (none at all for an unknown mode).
  void WriteColors(RakNet::BitStream& out) const;
  // Mask, the set mods, the neon colour when neon is on.
  void WriteModifications(RakNet::BitStream& out) const;
  // Health back to full and the damage reports forgotten.
  void RestoreHealth();
  // Marks a health value reported while below full health, and tells every
  // player.
  void SendHealth(GameMessageId message, std::uint16_t reportFlag, float health);

  // Messages: a batchable one to every player (the cached record goes
  // stale), or a direct one to the players streaming the vehicle.
  template <class WritePayload>
  void SendChangeToAll(GameMessageId message, PacketReliability reliability, WritePayload&& write);
  template <class WritePayload>
  void SendToStreamers(GameMessageId message, WritePayload&& write);

  // Trailer links, both sides at once.
  void LinkTrailer(Vehicle* trailer, bool handOver);
  void UnlinkTrailer(Vehicle* trailer, bool handOver);
  // Takes `trailer` off this tower and tells the plug-ins.
  void DetachTrailer(Vehicle* trailer, bool handOver);
  // Whether `vehicle` hangs, directly or further down, on this one.
  bool Tows(const Vehicle* vehicle) const;
  // Takes every occupant out; a player gets the exit events first.
  void EjectOccupants();

  std::array<Entity*, kSeats> seats_{};
  std::uint8_t stateBits_ = 0;
  std::string numberPlate_;
  zavo::quat_t orientation_;
  std::uint16_t extras_ = 0;
  Vehicle* towedBy_ = nullptr;
  std::vector<Vehicle*> trailers_;
  std::uint8_t* streamedBy_ = nullptr;  // one byte per player id, borrowed
  std::uint16_t streamedByCount_ = 0;
  std::array<std::uint8_t, kColorBytes> colors_{};
  std::uint8_t colorMode_ = kPaletteColors;
  float movableState_ = 0.0f;
  std::uint8_t neonOn_ = 0;
  std::array<std::uint8_t, 3> neonColor_{255, 255, 255};
  std::uint64_t modMask_ = 0;
  std::array<std::uint8_t, kModTypes> mods_{};
  VehicleSyncData syncData_;
  VehicleSyncExtras syncExtras_;
  VehicleStateParts stateParts_;
  _vector3<float> secondVector_;
  float steerAngle_ = 0.0f;
  std::uint8_t brake_ = 0;
  std::uint8_t locked_ = 0;
  // The real position while the player update has moved the vehicle ahead
  // along its velocity.
  _vector3<float> savedPosition_;
};

}  // namespace qor
