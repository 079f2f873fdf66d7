#pragma once
// The server's object for one connected client: identity and connection,
// what the client last reported, appearance, weapons, vehicle seat, pending
// procedure calls, own variables and voice targets.
//
// Life of a player: the join handler creates it with CreateEntity<Player>
// (its id is the client's connection slot; the constructor enters it in the
// player registry and the creator raises the created event). It stays alive
// after a kick; when the connection ends the game protocol raises the quit
// event and releases it with EntityRegistry<Player>::Get().Release(id), which
// raises the destroyed event and runs the destructor in place.
//
// Main thread only, apart from the streaming workers and the sync layer,
// which read the stream row, the streaming limits, the ready and
// outgoing-sync flags and the sync state while the main thread waits.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "raknet/PacketPriority.h"
#include "raknet/RakNetTypes.h"
#include "server/world/SyncBlocks.h"
#include "zavo/IPlayer.h"

namespace RakNet {
class BitStream;
}
namespace server {
struct OutgoingPacketInfo;
}

// The script host binds scripts to this class; the world itself never sees
// the script engine's types beyond this declaration.
namespace v8 {
class Object;
template <class T>
class Local;
}  // namespace v8

namespace qor {

class Vehicle;
struct StreamRow;

// A procedure call the player's client has not answered yet.
struct PendingProcedure {
  std::uint64_t procedureHash = 0;
  std::uint64_t deadline = 0;  // milliseconds of the main loop's clock
  std::int32_t callId = 0;
};

// The part of the client's last sync report that the player's getters read;
// the sync layer writes it.
// The whole ped state block of the player's reports.
struct PlayerSyncState : PedSyncData {
  static constexpr std::uint8_t kNoHealthYet = kNoHealth;
  static constexpr std::uint8_t kNoArmourYet = kNoArmour;
  static constexpr std::uint16_t kHealthMask = 0x1FFF;
  static constexpr int kHealthOffset = 100;
};

// A head overlay as the player keeps and sends it.
#pragma pack(push, 1)
struct StoredOverlay {
  std::uint8_t value = 255;
  std::uint16_t opacity = 0;  // opacity (capped at 1) x 65535
  std::uint8_t color = 0;
  std::uint8_t secondaryColor = 0;
};
#pragma pack(pop)
static_assert(sizeof(StoredOverlay) == 5);

// Action codes the sync layer reports.
enum class PlayerAction : std::uint8_t {
  Stopped = 0,
  Aiming = 1,
  Reloading = 2,
  Moving = 3,
  MovingAiming = 4,
  MovingReloading = 5,
  Jumping = 6,
  Climbing = 7,
  Parachuting = 8,
  Diving = 9,
  Ragdoll = 10,
  EnteringVehicle = 11,
  ExitingVehicle = 12,
  InCover = 13,
  AimingFromCover = 14,
  Melee = 15,
  Ladder = 17,
};

// The name GetAction reports for an action code (not for a seated player).
std::string_view ActionName(std::uint8_t action);

class Player final : public zavo::IPlayer {
 public:
  // Builds the script entity classes on `target` (defined in server/scripting/).
  static void Bind(v8::Local<v8::Object> target);

  static constexpr std::uint32_t kFreemodeMaleModel = 0x705E61F2;    // "mp_m_freemode_01"
  static constexpr std::uint32_t kFreemodeFemaleModel = 0x9C9EFFD8;  // "mp_f_freemode_01"
  static constexpr std::uint32_t kUnarmed = 0xA2719263;
  static constexpr std::uint8_t kNoSeat = 255;
  static constexpr std::size_t kClothesComponents = 12;
  static constexpr std::size_t kPropSlots = 8;
  static constexpr std::size_t kFaceFeatures = 20;
  static constexpr std::size_t kHeadOverlays = 13;
  static constexpr std::size_t kPaletteColors = 4;
  // Appearance mask: bit i for overlay i, bit 14 + i for palette colour i.
  static constexpr int kPaletteMaskBit = 14;
  // Weapon entries a client's sync reports may grow the account to.
  static constexpr std::size_t kMaxWeapons = 256;

  enum VehicleState : std::uint8_t { kOnFoot = 0, kSeated = 1, kLeaving = 4 };
  enum GameType : std::uint8_t { kRgsc = 0, kSteam = 1, kEpic = 2 };

  // `shareAddress` is already combined with the server's permission and
  // `gameType` limited to 0..2 by the join handler. Throws when the id is
  // taken in the player registry.
  Player(std::uint16_t id, const std::string& name, const std::string& socialClubName, const std::string& serial,
         std::uint64_t socialClubId, std::string_view addressText, std::uint16_t sharedPort, bool shareAddress,
         std::uint8_t gameType);
  ~Player();

  // --- zavo::IPlayer ---
  void Kick(const char* reason) override;
  void KickSilent(const char* reason) override;
  void Ban(const char* reason) override;
  void OutputChatBox(const std::string& text) override;
  void Notify(const std::string& text) override;
  void ForceStreamingUpdate() override { nextStreamingTime_ = 0; }
  void Call(const std::string& eventName, const zavo::arg_t* args, int count, bool reliable) override;
  void CallHash(std::uint64_t eventHash, const zavo::arg_t* args, int count, bool reliable) override;
  void CallToStreamed(bool includeSelf, const std::string& eventName, const zavo::arg_t* args, int count,
                      bool reliable) override;
  void CallToStreamedHash(bool includeSelf, std::uint64_t eventHash, const zavo::arg_t* args, int count,
                          bool reliable) override;
  void Invoke(std::uint64_t nativeHash, const zavo::arg_t* args, int count) override;
  std::int32_t CallProc(const std::string& procedureName, const zavo::arg_t* args, int count) override;
  std::int32_t CallProcHash(std::uint64_t procedureHash, const zavo::arg_t* args, int count) override;
  void ReplyProc(std::uint64_t unused, std::int32_t callId, const zavo::arg_t* value) override;
  void RejectProc(std::uint64_t unused, std::int32_t callId) override;
  void CancelAllPendingProcs() override;
  void CancelPendingProc(std::uint64_t procedureHash) override;
  bool HasAnyPendingProc() const override;
  bool HasPendingProc(std::uint64_t procedureHash) const override;
  void Spawn(const _vector3<float>& position, float heading) override;
  void PlayAnimation(const std::string& dictionary, const std::string& name, float speed,
                     std::int32_t flags) override;
  void PlayScenario(const std::string& scenario) override;
  void StopAnimation() override;
  const zavo::clothData_t& GetClothes(std::uint8_t component) const override;
  void SetClothes(std::uint8_t component, zavo::clothData_t clothes) override;
  void SetMultipleClothes(const zavo::ClothesRecords& clothes) override;
  const zavo::propData_t& GetProp(std::uint8_t prop) const override;
  void SetProp(std::uint8_t prop, zavo::propData_t data) override;
  void SetMultipleProps(const zavo::PropRecords& props) override;
  void SetCustomization(bool male, const zavo::headBlend_t& headBlend, std::uint8_t eyeColor, std::uint8_t hairColor,
                        std::uint8_t highlightColor, const std::vector<float>& faceFeatures,
                        const std::map<std::uint8_t, zavo::headOverlay_t>& headOverlays,
                        const std::vector<zavo::decoration_t>& decorations) override;
  const std::vector<zavo::decoration_t>& GetDecorations() const override { return decorations_; }
  bool HasDecoration(std::uint32_t collection, std::uint32_t overlay) const override;
  void RemoveDecoration(std::uint32_t collection, std::uint32_t overlay) override;
  void SetDecoration(std::uint32_t collection, std::uint32_t overlay) override;
  void SetDecorations(const std::vector<zavo::decoration_t>& decorations) override;
  void ClearDecorations() override;
  void EnableVoiceTo(zavo::IPlayer* target) override { AddVoiceListener(target); }
  void DisableVoiceTo(zavo::IPlayer* target) override { RemoveVoiceListener(target); }
  std::vector<zavo::IPlayer*> GetVoiceListeners() const override;
  void Eval(const std::string& code) override;
  const std::string& GetName() const override { return name_; }
  void SetName(const std::string& name) override;
  bool IsAiming() const override { return false; }
  float GetHeading() const override { return rotation_.z; }
  void SetHeading(float heading) override;
  float GetConstantFloat() const override { return 0.0f; }
  float GetHealth() const override;
  void SetHealth(float health) override;
  float GetArmour() const override;
  void SetArmour(float armour) override;
  const _vector3<float>& GetAimingAt() const override { return aimTarget_; }
  int GetPing() const override;
  float GetPacketLoss() const override;
  const char* GetKickReason() const override { return kickReason_.c_str(); }
  std::string GetIp() const override;
  bool IsJumping() const override { return ActionIs(PlayerAction::Jumping); }
  bool IsInCover() const override { return ActionIs(PlayerAction::InCover) || ActionIs(PlayerAction::AimingFromCover); }
  bool IsEnteringVehicle() const override { return ActionIs(PlayerAction::EnteringVehicle); }
  bool IsLeavingVehicle() const override { return ActionIs(PlayerAction::ExitingVehicle); }
  bool IsClimbing() const override { return ActionIs(PlayerAction::Climbing); }
  bool IsOnLadder() const override { return ActionIs(PlayerAction::Ladder); }
  bool IsReloading() const override {
    return ActionIs(PlayerAction::Reloading) || ActionIs(PlayerAction::MovingReloading);
  }
  bool IsInMelee() const override { return ActionIs(PlayerAction::Melee); }
  std::string GetAction() const override;
  zavo::IVehicle* GetVehicle() const override;
  void PutIntoVehicle(zavo::IVehicle* vehicle, std::uint8_t seat) override;
  void RemoveFromVehicle() override;
  std::uint8_t GetSeat() const override { return seat_; }
  std::uint8_t GetEyeColor() const override;
  void SetEyeColor(std::uint8_t color) override;
  std::uint8_t GetHairColor() const override;
  std::uint8_t GetHairHighlightColor() const override;
  void SetHairColor(std::uint8_t color, std::uint8_t highlightColor) override;
  float GetFaceFeature(std::uint8_t index) const override;
  void SetFaceFeature(std::uint8_t index, float value) override;
  const zavo::headBlend_t& GetHeadBlend() const override { return headBlend_; }
  void SetHeadBlend(std::uint8_t shapeFirst, std::uint8_t shapeSecond, std::uint8_t shapeThird,
                    std::uint8_t skinFirst, std::uint8_t skinSecond, std::uint8_t skinThird, float shapeMix,
                    float skinMix, float thirdMix) override;
  void UpdateHeadBlend(float shapeMix, float skinMix, float thirdMix) override;
  std::uint32_t GetHeadBlendPaletteColor(int index) const override;
  void SetHeadBlendPaletteColor(std::uint32_t color, int index) override;
  void RemoveHeadBlendPaletteColor(int index) override;
  zavo::headOverlay_t GetHeadOverlay(std::uint8_t overlay) const override;
  void SetHeadOverlay(std::uint8_t overlay, zavo::headOverlay_t value) override;
  std::uint32_t GetCurrentWeapon() const override;
  void SetCurrentWeapon(std::uint32_t weapon) override;
  std::uint16_t GetCurrentWeaponAmmo() const override;
  void SetCurrentWeaponAmmo(std::uint16_t ammo) override;
  std::uint16_t GetWeaponAmmo(std::uint32_t weapon) const override;
  void SetWeaponAmmo(std::uint32_t weapon, std::uint16_t ammo) override;
  std::map<std::uint32_t, int> GetWeapons() const override;
  void GiveWeapon(std::uint32_t weapon, std::uint16_t ammo) override;
  void GiveWeapons(const zavo::WeaponRecords& weapons) override;
  void RemoveWeapon(std::uint32_t weapon) override;
  void RemoveWeapons(const std::vector<std::uint32_t>& weapons) override;
  void RemoveAllWeapons() override;
  bool IsStreamed(zavo::IEntity* entity) const override;
  std::vector<zavo::IPlayer*> GetStreamedPlayers() const override;
  const std::string& GetSerial() const override { return serial_; }
  const std::string& GetSocialClubName() const override { return socialClubName_; }
  std::uint64_t GetSocialClubId() const override { return socialClubId_; }
  void RemoveObject(std::uint32_t model, const _vector3<float>& position, float radius) override;
  const zavo::arg_t& GetOwnVariable(std::uint64_t key) const override;
  void SetOwnVariable(std::uint64_t key, const zavo::arg_t& value) override;
  void SetOwnVariables(const zavo::VariablePairs& values) override;
  bool HasOwnVariable(std::uint64_t key) const override;

  // --- vehicle seat ---
  // The seat the sync layer reports (null vehicle: on foot): frees the old
  // seat, takes the new one (a player holding it is asked to leave) and
  // makes streaming follow the vehicle.
  void SetVehicleSeat(Vehicle* vehicle, std::uint8_t seat, std::uint8_t state);
  // Asks the client to leave its vehicle, unreliably (the sync layer repeats
  // it while the client keeps reporting the refused seat).
  void RequestVehicleExit();
  // While leaving, the entry that was refused.
  void RememberBlockedSeat(Vehicle* vehicle, std::uint8_t seat);
  // Refuses an entry into a seat someone else holds.
  void BlockVehicleEntry(Vehicle* vehicle, std::uint8_t seat);
  void BlockVehicleEntryReliable(Vehicle* vehicle, std::uint8_t seat);
  Vehicle* GetRememberedVehicle() const { return rememberedVehicle_; }
  std::uint8_t GetRememberedSeat() const { return rememberedSeat_; }
  // A vehicle is going away: the player stops naming it.
  void ForgetVehicle(const Vehicle* vehicle);
  // Adds a vehicle to the vehicles this player's client streams.
  void AddStreamedId(std::uint16_t vehicleId);
  // The script forms: a negative seat passes and travels as its byte; the
  // heading, speed and flags travel only when given.
  void ScriptPutIntoVehicle(zavo::IVehicle* vehicle, std::int8_t seat);
  void ScriptSpawn(const _vector3<float>& position, std::optional<float> heading);
  void ScriptPlayAnimation(const std::string& dictionary, const std::string& name, std::optional<float> speed,
                           std::optional<std::int32_t> flags);

  // --- kicking from scripts ---
  // The script forms store the reason first (also an empty one) and then
  // kick with none, so that the stored reason is the one used.
  void SetKickReason(std::string_view reason) { kickReason_.assign(reason); }
  // The ban step of Ban alone.
  void BanAddress();
  bool IsKicked() const { return kicked_; }

  // --- procedure calls ---
  // Records a call made to the client, due in 10 seconds.
  void AddPendingProc(std::uint64_t procedureHash, std::int32_t callId);
  // A client event's record goes to the players streamed in for him, in
  // list order, then to him when `includeSelf`; to nobody when neither.
  void DeliverToStreamed(server::OutgoingPacketInfo& record, bool includeSelf, PacketReliability reliability);
  // Removes every pending call with this id; whether one was removed.
  bool RemovePendingProc(std::int32_t callId);
  // Rejects (reason 0) and removes the calls whose deadline lies before
  // `now`, keeping the others in order.
  void ExpirePendingProcs(std::uint64_t now);

  // --- appearance and weapons for the script host ---
  // Whether the model is a freemode model, whose face can be changed.
  bool IsCustomizable() const { return customizable_; }
  // SetClothes whose message may join an open batch.
  void SetClothesBatchable(std::uint8_t component, zavo::clothData_t clothes);
  // A model change from a script: as SetModel, then every clothes and prop
  // drawable is taken off and a freemode model gets a neutral face.
  void SetModelFromScript(std::uint32_t model);
  // Gives the weapons not held yet with their ammunition (held ones keep
  // theirs) and sends every pair; `clearRemovedMark` lets a given weapon
  // that was removed from the hand count in sync reports again.
  void GiveWeaponsFromScript(std::span<const std::pair<std::uint32_t, std::uint16_t>> weapons,
                             bool clearRemovedMark);

  // --- the client's weapon report (sync layer) ---
  // False when the report is refused: the weapon is the one the server took
  // away and the client has not caught up yet, or the player does not hold it
  // while unknown weapons are stripped (all weapons go then).
  bool SyncCurrentWeapon(std::uint32_t weapon, std::uint16_t ammo);
  // Points the current weapon position at `weapon`'s entry, starting from
  // `position`; position 0 (unarmed) is kept.
  void RefreshCurrentWeaponPosition(std::uint32_t position, std::uint32_t weapon);

  // --- voice ---
  void AddVoiceListener(zavo::IPlayer* target);
  void RemoveVoiceListener(zavo::IPlayer* target);
  // The ids this player's voice goes to; rebuilt on every tenth call and on
  // the first call after a target was added or removed, dropping targets who
  // left.
  const std::vector<std::uint16_t>& GetVoiceTargetIds();
  // The same; sets `rebuilt` when this call rebuilt the ids.
  const std::vector<std::uint16_t>& GetVoiceTargetIdsChecked(bool& rebuilt);

  // --- snapshot ---
  // Appends this player's record of the join snapshot, encoded once per
  // change.
  void WriteSnapshot(RakNet::BitStream& out);

  // --- streaming and pairing ---
  // The world step's streaming: once per stream interval, a streaming pass
  // for every player (defined with the passes in server/network/). Main
  // thread.
  static void Update();
  // This player's stream-table byte for a player id; 0 for ids without one.
  std::uint8_t IsIdStreamed(std::uint16_t id) const;
  // Records whether this player's client is paired with another player's.
  void SetPairFlag(std::uint16_t otherId, bool flag);
  const std::vector<std::uint16_t>& GetPairedIds() const { return pairedIds_; }
  StreamRow* GetStreamRow() const { return streamRow_; }
  std::uint64_t GetNextStreamingTime() const { return nextStreamingTime_; }
  void SetNextStreamingTime(std::uint64_t time) { nextStreamingTime_ = time; }
  std::uint32_t GetMaxStreamedPlayers() const { return maxStreamedPlayers_; }
  void SetMaxStreamedPlayers(std::uint32_t limit) { maxStreamedPlayers_ = limit; }
  std::uint32_t GetMaxStreamedVehicles() const { return maxStreamedVehicles_; }
  void SetMaxStreamedVehicles(std::uint32_t limit) { maxStreamedVehicles_ = limit; }

  // --- what the client reports ---
  PlayerSyncState& SyncState() { return syncState_; }
  const PlayerSyncState& SyncState() const { return syncState_; }
  OnFootBlocks& SyncBlocks() { return syncBlocks_; }
  const OnFootBlocks& SyncBlocks() const { return syncBlocks_; }
  // What the client reports on foot; no message of its own (the relays carry
  // it to the others).
  void StoreReportedPosition(const _vector3<float>& position) { position_ = position; }
  void StoreReportedHeading(float heading) { rotation_.z = heading; }
  std::uint8_t GetActionCode() const { return action_; }
  void SetActionCode(std::uint8_t action) { action_ = action; }
  void SetAimTarget(const _vector3<float>& target) { aimTarget_ = target; }
  bool IsReady() const { return ready_; }
  void SetReady() { ready_ = true; }
  bool IsQuitRequested() const { return quitRequested_; }
  void SetQuitRequested() { quitRequested_ = true; }
  bool IsOutgoingSyncDisabled() const { return outgoingSyncDisabled_; }
  void SetOutgoingSyncDisabled(bool disabled);
  bool CanRequestEntityControl() const { return canRequestEntityControl_; }
  void SetCanRequestEntityControl(bool can) { canRequestEntityControl_ = can; }
  std::uint8_t GetVehicleState() const { return vehicleState_; }

  // --- connection ---
  const RakNet::SystemAddress& GetAddress() const { return address_; }
  const std::string& GetAddressText() const { return addressText_; }
  std::uint8_t GetGameType() const { return gameType_; }
  // "rgsc", "steam" or "epic".
  std::string_view GetGameTypeName() const;
  const std::string& GetAuthenticationData() const { return authenticationData_; }
  void SetAuthenticationData(std::string data) { authenticationData_ = std::move(data); }
  bool IsDestroying() const { return destroying_; }

  // A message for this player alone: his address, no broadcast, channel 0.
  void DeliverToSelf(server::OutgoingPacketInfo& record, PacketPriority priority,
                     PacketReliability reliability) const;

 private:
  friend class PlayerTestAccess;

  bool ActionIs(PlayerAction action) const { return action_ == static_cast<std::uint8_t>(action); }
  void Disconnect(bool notify);
  // Frees this player's seat while he is destroyed.
  void LeaveVehicleOnDestroy();
  // Empties the seat of the vehicle when it still holds this player.
  void FreeSeat();
  void SendPutIntoVehicle(Vehicle& vehicle, std::uint8_t seat);
  void AskToLeaveVehicle(PacketReliability reliability);
  void RefuseVehicleEntry(Vehicle* vehicle, std::uint8_t seat, PacketReliability reliability);
  // This player and every player he streams.
  void DeliverToSelfAndStreamed(server::OutgoingPacketInfo& record);
  void StoreOwnVariable(std::uint64_t key, const zavo::arg_t& value);
  void RebuildVoiceTargetIds();
  void VoiceTargetsChanged();
  // This player leaves: his id goes out of every voice target list.
  void ForgetLeavingVoiceTarget();
  void EncodeSnapshot(RakNet::BitStream& record) const;
  // Weapon account steps shared by the give and remove operations.
  void AddWeapon(std::uint32_t weapon, std::uint16_t ammo);
  void TakeWeapon(std::uint32_t weapon);

  // Procedure calls.
  std::vector<PendingProcedure> pendingProcedures_;
  // Own variables: parallel keys and values, in insertion order.
  std::vector<std::uint64_t> ownVariableKeys_;
  std::vector<zavo::arg_t> ownVariableValues_;
  // Voice: the targets, the ids last found valid and the calls since then.
  std::int32_t voiceRebuildCounter_ = 0;
  std::vector<std::uint16_t> voiceTargetIds_;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> voiceTargets_;  // (id, unique id)
  // Identity.
  std::string name_;
  std::string kickReason_;
  // Reported by the client.
  PlayerSyncState syncState_;
  OnFootBlocks syncBlocks_;
  bool ready_ = false;
  std::uint8_t vehicleState_ = kOnFoot;
  // Appearance.
  std::array<zavo::clothData_t, kClothesComponents> clothes_{};
  std::array<zavo::propData_t, kPropSlots> props_{};
  std::uint8_t eyeColor_ = 255;
  std::uint8_t hairColor_ = 255;
  std::uint8_t highlightColor_ = 255;
  zavo::headBlend_t headBlend_{};
  std::array<std::array<std::uint8_t, 3>, kPaletteColors> paletteColors_{};
  std::array<std::int16_t, kFaceFeatures> faceFeatures_{};
  bool customizable_ = true;
  std::array<StoredOverlay, kHeadOverlays> headOverlays_{};
  std::uint64_t appearanceMask_ = 0;
  std::vector<zavo::decoration_t> decorations_;
  // Weapons: entry 0 is always the unarmed weapon.
  std::uint32_t currentWeapon_ = kUnarmed;
  std::uint32_t removedCurrentWeapon_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> weapons_;  // (weapon, ammunition)
  std::uint32_t currentWeaponPosition_ = 0;
  // Streaming.
  std::uint64_t nextStreamingTime_ = 0;
  StreamRow* streamRow_ = nullptr;
  std::uint16_t streamRowSize_ = 0;  // player ids the row has a byte for
  bool quitRequested_ = false;
  std::uint8_t* pairFlags_ = nullptr;  // one byte per player id, or null
  std::uint16_t pairFlagCount_ = 0;
  std::vector<std::uint16_t> pairedIds_;
  // Vehicle.
  std::uint8_t seat_ = kNoSeat;
  Vehicle* vehicle_ = nullptr;
  std::uint8_t rememberedSeat_ = kNoSeat;
  Vehicle* rememberedVehicle_ = nullptr;
  bool canRequestEntityControl_ = true;
  // Reported by the client.
  std::uint8_t action_ = 0;
  _vector3<float> aimTarget_;
  // Connection.
  RakNet::SystemAddress address_;
  std::array<std::uint8_t, 4> ipv4_{};
  std::string addressText_;
  std::uint16_t sharedPort_ = 0;
  bool shareAddress_ = false;
  bool kicked_ = false;
  bool outgoingSyncDisabled_ = false;
  std::string serial_;
  std::string socialClubName_;
  std::uint64_t socialClubId_ = 0;
  std::uint8_t gameType_ = kRgsc;
  std::string authenticationData_;
  std::uint32_t maxStreamedPlayers_ = 255;
  std::uint32_t maxStreamedVehicles_ = 128;
  bool destroying_ = false;
};

// Writes `id`, then `list`, to `out` (room for list.size() + 1 ids); returns
// the count.
std::size_t PrependIdToList(std::uint16_t id, std::span<const std::uint16_t> list, std::uint16_t* out);

}  // namespace qor
