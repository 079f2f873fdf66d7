#pragma once
// The Player class's own members: kicking and banning, chat and
// notifications, identity and connection, streaming limits, the state the
// client reports, voice targets, appearance, weapons, spawning and seating,
// natives, animations, and the client events and procedure calls. Most are
// thin calls of qor::Player; the whole-call members read their own
// arguments and do nothing for a form they do not know.

#include <v8.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/scripting/ScriptMembers.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace js::player {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// Results with a script form of their own (found by the member wrappers).
struct OverlayResult {
  zavo::headOverlay_t overlay;
};
struct WeaponsResult {
  std::map<std::uint32_t, int> weapons;
};
v8::Local<v8::Value> Result(v8::Isolate* isolate, const OverlayResult& result);
v8::Local<v8::Value> Result(v8::Isolate* isolate, const WeaponsResult& result);

// --- identity, connection and state ---

// The reason is taken only from a String (up to its first NUL); `kick` and
// `ban` notify the client only on the first kick, `kickSilent` never.
void Kick(qor::Player& player, const Info& info);
void KickSilent(qor::Player& player, const Info& info);
void Ban(qor::Player& player, const Info& info);
void OutputChatBox(qor::Player& player, const std::string& text);
void Notify(qor::Player& player, const std::string& text);
bool OutgoingSyncDisabled(qor::Player& player);
void SetOutgoingSyncDisabled(qor::Player& player, bool disabled);
bool CanRequestEntityControl(qor::Player& player);
void SetCanRequestEntityControl(qor::Player& player, bool can);
void ForceStreamingUpdate(qor::Player& player);
// Stored as given, read back signed.
std::int32_t MaxStreamedPlayers(qor::Player& player);
void SetMaxStreamedPlayers(qor::Player& player, std::int32_t limit);
std::int32_t MaxStreamedVehicles(qor::Player& player);
void SetMaxStreamedVehicles(qor::Player& player, std::int32_t limit);
bool IsStreamed(qor::Player& player, qor::Player* other);
std::int32_t Ping(qor::Player& player);
float PacketLoss(qor::Player& player);
std::string Serial(qor::Player& player);
std::string SocialClub(qor::Player& player);
std::string RgscId(qor::Player& player);
std::string Ip(qor::Player& player);
std::string Name(qor::Player& player);
void SetName(qor::Player& player, const std::string& name);
bool IsAiming(qor::Player& player);
bool IsJumping(qor::Player& player);
bool IsInCover(qor::Player& player);
bool IsClimbing(qor::Player& player);
bool IsEnteringVehicle(qor::Player& player);
bool IsLeavingVehicle(qor::Player& player);
bool IsReloading(qor::Player& player);
bool IsInMelee(qor::Player& player);
bool IsOnLadder(qor::Player& player);
std::string Action(qor::Player& player);
qor::Vehicle* VehicleOf(qor::Player& player);
std::uint8_t Seat(qor::Player& player);
Vector AimingAt(qor::Player& player);
// Asked of the client: the getters follow his next report.
float Health(qor::Player& player);
void SetHealth(qor::Player& player, float health);
float Armour(qor::Player& player);
void SetArmour(qor::Player& player, float armour);
float Heading(qor::Player& player);
void SetHeading(qor::Player& player, float heading);
void EnableVoiceTo(qor::Player& player, qor::Player* listener);
void DisableVoiceTo(qor::Player& player, qor::Player* listener);
// The listeners still connected (a later player in a listener's slot is not one).
std::vector<qor::Player*> VoiceListeners(qor::Player& player);

// --- appearance ---

void SetHeadBlend(qor::Player& player, std::int32_t shapeFirst, std::int32_t shapeSecond, std::int32_t shapeThird,
                  std::int32_t skinFirst, std::int32_t skinSecond, std::int32_t skinThird, float shapeMix,
                  float skinMix, float thirdMix);
void UpdateHeadBlend(qor::Player& player, float shapeMix, float skinMix, float thirdMix);
void SetFaceFeature(qor::Player& player, std::uint8_t index, float scale);
float GetFaceFeature(qor::Player& player, std::uint8_t index);
std::uint8_t EyeColor(qor::Player& player);
void SetEyeColor(qor::Player& player, std::uint8_t color);
std::uint8_t HairColor(qor::Player& player);
std::uint8_t HairHighlightColor(qor::Player& player);
void SetHairColor(qor::Player& player, std::uint8_t color, std::uint8_t highlight);
OverlayResult GetHeadOverlay(qor::Player& player, std::uint8_t index);
void SetHeadOverlay(qor::Player& player, std::uint8_t index, zavo::headOverlay_t overlay);
bool GetDecoration(qor::Player& player, std::uint32_t collection, std::uint32_t overlay);
void SetDecoration(qor::Player& player, std::uint32_t collection, std::uint32_t overlay);
void RemoveDecoration(qor::Player& player, std::uint32_t collection, std::uint32_t overlay);
void ClearDecorations(qor::Player& player);

// Whole calls: an index that is not an unsigned 32-bit integer Number, or
// out of range, gives undefined; the head blend only of a freemode model.
void GetClothes(qor::Player& player, const Info& info);
void GetProp(qor::Player& player, const Info& info);
void GetHeadBlend(qor::Player& player, const Info& info);
// Components above 11 and props above 7 are ignored.
void SetClothes(qor::Player& player, std::uint8_t component, std::uint16_t drawable, std::uint8_t texture,
                std::uint8_t palette);
void SetProp(qor::Player& player, std::uint8_t prop, std::uint8_t drawable, std::uint8_t texture);
// A face-feature list of any length but 20 gives 20 zeros.
void SetCustomization(qor::Player& player, bool male, std::int32_t shapeFirst, std::int32_t shapeSecond,
                      std::int32_t shapeThird, std::int32_t skinFirst, std::int32_t skinSecond,
                      std::int32_t skinThird, float shapeMix, float skinMix, float thirdMix, std::uint8_t eyeColor,
                      std::uint8_t hairColor, std::uint8_t highlightColor, const std::vector<float>& faceFeatures);

// --- weapons ---

std::uint32_t Weapon(qor::Player& player);
std::uint16_t WeaponAmmo(qor::Player& player);
std::uint16_t GetWeaponAmmo(qor::Player& player, std::uint32_t weapon);
void SetWeaponAmmo(qor::Player& player, std::uint32_t weapon, std::uint16_t ammo);
WeaponsResult AllWeapons(qor::Player& player);
void RemoveAllWeapons(qor::Player& player);
// (weapon, ammunition), (weapons, ammunition), (weapons, ammunitions) or a
// Map (its enumerable properties and its entries; an entry wins). Every
// value is converted before anything is given or sent.
void GiveWeapon(qor::Player& player, const Info& info);
// None: all of them; an Array of weapons; one weapon.
void RemoveWeapon(qor::Player& player, const Info& info);

// --- vehicles, code, world objects, scenarios ---

// The heading travels only as the second of exactly two arguments.
void Spawn(qor::Player& player, const Info& info);
// The seat is the low byte of the number, signed: -1 passes and goes as 0xFF.
void PutIntoVehicle(qor::Player& player, qor::Vehicle* vehicle, std::int32_t seat);
void RemoveFromVehicle(qor::Player& player);
// A native hash (hexadecimal text or BigInt) and its values; every value is
// converted before the message is written.
void Invoke(qor::Player& player, const Info& info);
// Dictionary and name Strings, then an optional speed and flags.
void PlayAnimation(qor::Player& player, const Info& info);
void Eval(qor::Player& player, const std::string& code);
void RemoveObject(qor::Player& player, std::uint32_t model, const Vector& position, float radius);
void PlayScenario(qor::Player& player, const std::string& scenario);
void StopAnimation(qor::Player& player);

// --- client events and procedures ---

// The refusal of an event call whose count is outside 0..65535 or whose
// codes and slots reach past the shared buffer.
inline constexpr char kBadEventCallText[] = "event call does not fit the shared buffer";

// The event (or procedure) hash, count, codes and slots come from the shared
// buffer, texts, JSON and binaries from the call's arguments. A failure while
// the values are written sends nothing and records no call.
void Call(qor::Player& player, const Info& info);
void CallUnreliable(qor::Player& player, const Info& info);
// Argument 0: whether he gets it too; the values follow it.
void CallToStreamed(qor::Player& player, const Info& info);
void CallToStreamedUnreliable(qor::Player& player, const Info& info);
// Returns the new request id.
void CallProc(qor::Player& player, const Info& info);
// (id), (id, value) or (id, value, code); the id an unsigned 32-bit integer.
void ReplyProc(qor::Player& player, const Info& info);
void RejectProc(qor::Player& player, const Info& info);
// None: every pending call; a name or BigInt hash: those calls.
void CancelPendingProc(qor::Player& player, const Info& info);
void HasPendingProc(qor::Player& player, const Info& info);
// The live players streamed in for him, as an id list in the shared buffer.
void GetStreamedPlayers(qor::Player& player, const Info& info);

}  // namespace js::player
