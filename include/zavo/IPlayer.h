#pragma once
// What a plug-in can do with a connected player: kick and ban him, talk to his
// client (chat, notifications, client events, natives, procedures), read what
// his client last reported (health, armour, action, aim), change his look and
// weapons, seat him in vehicles, and keep values only his client sees.
//
// The operations follow the 21 entity operations of IEntity. The declaration
// order is the slot order of the plug-in ABI: never reorder, insert or remove
// an operation, and never overload a name. Every operation runs on the main
// thread.
//
// The player interface derives from the server's entity base, whose layout is
// therefore part of this interface.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zavo/Entity.h"
#include "zavo/Arguments.h"
#include "zavo/Forward.h"
#include "zavo/IEntity.h"
#include "zavo/Types.h"

namespace zavo {

// Records that travel between the plug-in and the server byte for byte.
#pragma pack(push, 1)

// One clothing component.
struct clothData_t {
  static constexpr std::uint16_t kNoDrawable = 0xFFFF;
  std::uint16_t drawable = kNoDrawable;
  std::uint8_t texture = 0;
  std::uint8_t palette = 0;
};

// One prop slot (hats, glasses ...).
struct propData_t {
  static constexpr std::uint8_t kNoProp = 255;
  std::uint8_t drawable = kNoProp;
  std::uint8_t texture = 0;
};

// The inherited face of a freemode character: three shape and three skin
// parents with their mixes.
struct headBlend_t {
  std::uint8_t shapeFirst = 255;
  std::uint8_t shapeSecond = 255;
  std::uint8_t shapeThird = 255;
  std::uint8_t skinFirst = 0;
  std::uint8_t skinSecond = 0;
  std::uint8_t skinThird = 0;
  float shapeMix = 0.0f;
  float skinMix = 0.0f;
  float thirdMix = 0.0f;
};

// A head overlay (beard, make-up ...); value 255 means none.
struct headOverlay_t {
  std::uint8_t value = 255;
  float opacity = 0.0f;
  std::uint8_t color = 0;
  std::uint8_t secondaryColor = 0;
};

// A decoration (tattoo): the collection's and the overlay's hash.
struct decoration_t {
  std::uint32_t collection = 0;
  std::uint32_t overlay = 0;

  constexpr bool operator==(const decoration_t&) const = default;
};

#pragma pack(pop)

static_assert(sizeof(clothData_t) == 4 && sizeof(propData_t) == 2 && sizeof(headBlend_t) == 18 &&
              sizeof(headOverlay_t) == 7 && sizeof(decoration_t) == 8);

using ClothesRecords = std::vector<std::pair<std::uint8_t, clothData_t>>;
using PropRecords = std::vector<std::pair<std::uint8_t, propData_t>>;
using WeaponRecords = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

class IPlayer : public qor::Entity {
 public:
  // --- connection ---
  // The reason, when given and not empty, replaces the stored one. Only the
  // first kick of a player tells his client why.
  virtual void Kick(const char* reason) = 0;
  virtual void KickSilent(const char* reason) = 0;
  // Bans the address (without port) for good, then kicks.
  virtual void Ban(const char* reason) = 0;

  // --- talking to the client ---
  virtual void OutputChatBox(const std::string& text) = 0;
  virtual void Notify(const std::string& text) = 0;
  // The next streaming pass of this player runs at once.
  virtual void ForceStreamingUpdate() = 0;
  virtual void Call(const std::string& eventName, const arg_t* args, int count, bool reliable) = 0;
  virtual void CallHash(std::uint64_t eventHash, const arg_t* args, int count, bool reliable) = 0;
  virtual void CallToStreamed(bool includeSelf, const std::string& eventName, const arg_t* args, int count,
                              bool reliable) = 0;
  virtual void CallToStreamedHash(bool includeSelf, std::uint64_t eventHash, const arg_t* args, int count,
                                  bool reliable) = 0;
  virtual void Invoke(std::uint64_t nativeHash, const arg_t* args, int count) = 0;
  // Procedure calls answered by the client; the result is the call id.
  virtual std::int32_t CallProc(const std::string& procedureName, const arg_t* args, int count) = 0;
  virtual std::int32_t CallProcHash(std::uint64_t procedureHash, const arg_t* args, int count) = 0;
  // Answers to the client's own procedure calls; value may be null.
  virtual void ReplyProc(std::uint64_t unused, std::int32_t callId, const arg_t* value) = 0;
  virtual void RejectProc(std::uint64_t unused, std::int32_t callId) = 0;
  virtual void CancelAllPendingProcs() = 0;
  virtual void CancelPendingProc(std::uint64_t procedureHash) = 0;
  virtual bool HasAnyPendingProc() const = 0;
  virtual bool HasPendingProc(std::uint64_t procedureHash) const = 0;

  // --- spawn and animations ---
  virtual void Spawn(const _vector3<float>& position, float heading) = 0;
  virtual void PlayAnimation(const std::string& dictionary, const std::string& name, float speed,
                             std::int32_t flags) = 0;
  virtual void PlayScenario(const std::string& scenario) = 0;
  virtual void StopAnimation() = 0;

  // --- clothes, props, customisation, decorations ---
  // Components 0..11; a larger index reads component 0.
  virtual const clothData_t& GetClothes(std::uint8_t component) const = 0;
  virtual void SetClothes(std::uint8_t component, clothData_t clothes) = 0;
  virtual void SetMultipleClothes(const ClothesRecords& clothes) = 0;
  // Props 0..7; a larger index reads prop 0.
  virtual const propData_t& GetProp(std::uint8_t prop) const = 0;
  virtual void SetProp(std::uint8_t prop, propData_t data) = 0;
  virtual void SetMultipleProps(const PropRecords& props) = 0;
  // faceFeatures: 20 values in -1..1.
  virtual void SetCustomization(bool male, const headBlend_t& headBlend, std::uint8_t eyeColor,
                                std::uint8_t hairColor, std::uint8_t highlightColor,
                                const std::vector<float>& faceFeatures,
                                const std::map<std::uint8_t, headOverlay_t>& headOverlays,
                                const std::vector<decoration_t>& decorations) = 0;
  virtual const std::vector<decoration_t>& GetDecorations() const = 0;
  virtual bool HasDecoration(std::uint32_t collection, std::uint32_t overlay) const = 0;
  virtual void RemoveDecoration(std::uint32_t collection, std::uint32_t overlay) = 0;
  virtual void SetDecoration(std::uint32_t collection, std::uint32_t overlay) = 0;
  virtual void SetDecorations(const std::vector<decoration_t>& decorations) = 0;
  virtual void ClearDecorations() = 0;

  // --- voice ---
  // Who hears this player's voice. Null players are ignored.
  virtual void EnableVoiceTo(IPlayer* target) = 0;
  virtual void DisableVoiceTo(IPlayer* target) = 0;
  virtual std::vector<IPlayer*> GetVoiceListeners() const = 0;

  // Runs code in the client's script engine.
  virtual void Eval(const std::string& code) = 0;

  // --- identity and reported state ---
  virtual const std::string& GetName() const = 0;
  // Every client learns the new name.
  virtual void SetName(const std::string& name) = 0;
  virtual bool IsAiming() const = 0;
  // Degrees.
  virtual float GetHeading() const = 0;
  virtual void SetHeading(float heading) = 0;
  virtual float GetConstantFloat() const = 0;
  // 100 until the client reports his health.
  virtual float GetHealth() const = 0;
  // Asks the client; GetHealth changes once the client reports the new value.
  virtual void SetHealth(float health) = 0;
  virtual float GetArmour() const = 0;
  virtual void SetArmour(float armour) = 0;
  virtual const _vector3<float>& GetAimingAt() const = 0;
  // Milliseconds; -1 when the connection is gone.
  virtual int GetPing() const = 0;
  virtual float GetPacketLoss() const = 0;
  virtual const char* GetKickReason() const = 0;
  // Dotted IPv4 address.
  virtual std::string GetIp() const = 0;
  virtual bool IsJumping() const = 0;
  virtual bool IsInCover() const = 0;
  virtual bool IsEnteringVehicle() const = 0;
  virtual bool IsLeavingVehicle() const = 0;
  virtual bool IsClimbing() const = 0;
  virtual bool IsOnLadder() const = 0;
  virtual bool IsReloading() const = 0;
  virtual bool IsInMelee() const = 0;
  // "stopped", "aiming", "moving", "in_vehicle" ...
  virtual std::string GetAction() const = 0;

  // --- vehicle ---
  virtual IVehicle* GetVehicle() const = 0;
  // Asks the client to enter; GetVehicle changes once the client reports it.
  virtual void PutIntoVehicle(IVehicle* vehicle, std::uint8_t seat) = 0;
  virtual void RemoveFromVehicle() = 0;
  // 255 when on foot.
  virtual std::uint8_t GetSeat() const = 0;

  // --- freemode face ---
  virtual std::uint8_t GetEyeColor() const = 0;
  virtual void SetEyeColor(std::uint8_t color) = 0;
  virtual std::uint8_t GetHairColor() const = 0;
  virtual std::uint8_t GetHairHighlightColor() const = 0;
  virtual void SetHairColor(std::uint8_t color, std::uint8_t highlightColor) = 0;
  virtual float GetFaceFeature(std::uint8_t index) const = 0;
  virtual void SetFaceFeature(std::uint8_t index, float value) = 0;
  virtual const headBlend_t& GetHeadBlend() const = 0;
  virtual void SetHeadBlend(std::uint8_t shapeFirst, std::uint8_t shapeSecond, std::uint8_t shapeThird,
                            std::uint8_t skinFirst, std::uint8_t skinSecond, std::uint8_t skinThird, float shapeMix,
                            float skinMix, float thirdMix) = 0;
  virtual void UpdateHeadBlend(float shapeMix, float skinMix, float thirdMix) = 0;
  // Palette indexes 0..3; colours as r | g << 8 | b << 16.
  virtual std::uint32_t GetHeadBlendPaletteColor(int index) const = 0;
  virtual void SetHeadBlendPaletteColor(std::uint32_t color, int index) = 0;
  virtual void RemoveHeadBlendPaletteColor(int index) = 0;
  // Overlays 0..12.
  virtual headOverlay_t GetHeadOverlay(std::uint8_t overlay) const = 0;
  virtual void SetHeadOverlay(std::uint8_t overlay, headOverlay_t value) = 0;

  // --- weapons ---
  virtual std::uint32_t GetCurrentWeapon() const = 0;
  virtual void SetCurrentWeapon(std::uint32_t weapon) = 0;
  virtual std::uint16_t GetCurrentWeaponAmmo() const = 0;
  virtual void SetCurrentWeaponAmmo(std::uint16_t ammo) = 0;
  virtual std::uint16_t GetWeaponAmmo(std::uint32_t weapon) const = 0;
  virtual void SetWeaponAmmo(std::uint32_t weapon, std::uint16_t ammo) = 0;
  virtual std::map<std::uint32_t, int> GetWeapons() const = 0;
  virtual void GiveWeapon(std::uint32_t weapon, std::uint16_t ammo) = 0;
  virtual void GiveWeapons(const WeaponRecords& weapons) = 0;
  virtual void RemoveWeapon(std::uint32_t weapon) = 0;
  virtual void RemoveWeapons(const std::vector<std::uint32_t>& weapons) = 0;
  virtual void RemoveAllWeapons() = 0;

  // --- streaming ---
  // Whether this player's client has the player with the entity's id
  // streamed in; false for null and for ids no player can have.
  virtual bool IsStreamed(IEntity* entity) const = 0;
  virtual std::vector<IPlayer*> GetStreamedPlayers() const = 0;

  // --- identity from the join request ---
  virtual const std::string& GetSerial() const = 0;
  virtual const std::string& GetSocialClubName() const = 0;
  virtual std::uint64_t GetSocialClubId() const = 0;

  // Removes a world object of the map on this player's client.
  virtual void RemoveObject(std::uint32_t model, const _vector3<float>& position, float radius) = 0;

  // --- own variables: like shared variables, but only this player's client
  // sees them ---
  // A Null cell when the key is not set.
  virtual const arg_t& GetOwnVariable(std::uint64_t key) const = 0;
  virtual void SetOwnVariable(std::uint64_t key, const arg_t& value) = 0;
  // All pairs in one message.
  virtual void SetOwnVariables(const VariablePairs& values) = 0;
  virtual bool HasOwnVariable(std::uint64_t key) const = 0;

 protected:
  explicit IPlayer(std::uint16_t id) : qor::Entity(qor::entity_t::Player, id) {}
  ~IPlayer() = default;
};

}  // namespace zavo
