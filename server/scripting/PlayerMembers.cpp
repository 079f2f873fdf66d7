/*
 * Carries out the script calls made on one player. Members with typed parameters mostly forward to
 * qor::Player, while those taking Info read the raw arguments and pick the accepted form
 * themselves. Reading arguments can run script code that destroys the player, so functions such as
 * Spawn and GiveWeapon take UnbindCount first, convert everything, and then act on what
 * ReceiverAgain returns. Client events and procedures follow one path: the call is taken from the
 * shared buffer, written by WriteMessage, compressed, and delivered to the player or to those
 * streamed around them.
 */
#include "server/scripting/PlayerMembers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <initializer_list>
#include <utility>
#include <optional>

#include "server/network/PacketInfo.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptArguments.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/SharedBuffer.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/StreamTables.h"
#include "server/world/TriggerCompression.h"
#include "server/world/ClientCalls.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace js::player {

namespace {

using v8::Local;
using v8::Value;

// A String argument's text up to its first NUL; none for other values.
std::optional<std::string> StringArgument(const Info& info, int index) {
  if (info.Length() <= index || !info[index]->IsString()) return std::nullopt;
  std::string text = ToText(info.GetIsolate(), info[index]);
  // find gives npos when there is no NUL, and min then picks the full size. The text "ab", NUL,
  // "cd" is cut to its first two characters.
  text.resize(std::min(text.find('\0'), text.size()));
  return text;
}

// The kick reason of a call: replaces the stored one only when given as a String.
void TakeKickReason(qor::Player& player, const Info& info) {
  // The optional is tested, not the text, so an empty String also replaces the stored reason,
  // while a missing argument or a number leaves it alone.
  if (std::optional<std::string> reason = StringArgument(info, 0)) player.SetKickReason(*reason);
}

// A whole call's index argument: an unsigned 32-bit integer Number only.
std::optional<std::uint32_t> IndexArgument(const Info& info) {
  // The type test converts nothing, so no script code runs here: -1, 1.5 and the text "1" all give
  // none, and callers can go on using their player reference.
  if (info.Length() < 1 || !info[0]->IsUint32()) return std::nullopt;
  return info[0].As<v8::Uint32>()->Value();
}

// A new plain object with the given properties, in order.
Local<v8::Object> NewRecord(v8::Isolate* isolate, std::initializer_list<std::pair<const char*, Local<Value>>> fields) {
  Local<v8::Context> context = isolate->GetCurrentContext();
  Local<v8::Object> record = v8::Object::New(isolate);
  // CreateDataProperty defines an own property directly, so a setter that a script put on
  // Object.prototype is not run.
  for (const auto& [name, value] : fields) record->CreateDataProperty(context, NewString(isolate, name), value).Check();
  return record;
}

Local<v8::Array> NewIntegers(v8::Isolate* isolate, std::initializer_list<int> values) {
  std::vector<Local<Value>> items;
  for (int v : values) items.push_back(v8::Integer::New(isolate, v));
  return v8::Array::New(isolate, items.data(), items.size());
}

// Every element of an Array, converted in order.
template <class Convert>
auto ArrayElements(Local<v8::Context> context, Local<v8::Array> array, Convert convert) {
  std::vector<decltype(convert(Local<Value>()))> values;
  // The length is read once, before the elements. A getter that shortens the array makes the
  // remaining reads find undefined, which still goes through `convert`, and elements it appends
  // are not read. The result therefore has the starting length unless a read or a conversion
  // throws.
  const std::uint32_t length = array->Length();
  for (std::uint32_t i = 0; i < length; ++i) values.push_back(convert(Checked(array->Get(context, i))));
  return values;
}

using WeaponPairs = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

// The Map form: the object's enumerable properties along its prototype
// chain (integer index names), then the Map's own entries, which win over
// a property of the same weapon; ascending by weapon.
WeaponPairs MapWeapons(Local<v8::Context> context, Local<v8::Map> map) {
  // A sorted map, so the result is ascending by weapon and a repeated weapon keeps its last value.
  // That is why the properties are read first and the entries second.
  std::map<std::uint32_t, std::uint16_t> weapons;
  // Own and inherited names are both collected, symbols are skipped, and index names are asked for
  // as numbers, so that they convert straight to a weapon.
  Local<v8::Array> names =
      Checked(map->GetPropertyNames(context, v8::KeyCollectionMode::kIncludePrototypes,
                                    static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                    v8::IndexFilter::kIncludeIndices, v8::KeyConversionMode::kKeepNumbers));
  for (std::uint32_t i = 0; i < names->Length(); ++i) {
    Local<Value> name = Checked(names->Get(context, i));
    // Integer index names may come as their text; any other name is refused.
    Local<v8::Uint32> index;
    // The text "123" becomes the index 123 here; a name that is no array index stays a String and
    // goes to ToUint32 as it is.
    if (name->IsString() && name->ToArrayIndex(context).ToLocal(&index)) name = index;
    const std::uint32_t weapon = ToUint32(name);
    // The object's property (v8::Map::Get would read the entries).
    weapons.insert_or_assign(weapon, ToUint16(Checked(map.As<v8::Object>()->Get(context, name))));
  }
  // Flat key, value pairs, taken at once: no script runs while they are read.
  Local<v8::Array> entries = map->AsArray();
  // Keys sit at even places and their values right after them. The entries 10, 5, 7, 20 give
  // weapon 10 with 5 and weapon 7 with 20, returned as (7, 20), (10, 5). A property named 10 with
  // the value 3 would have been overwritten by the 5.
  for (std::uint32_t i = 0; i + 1 < entries->Length(); i += 2) {
    const std::uint32_t weapon = ToUint32(Checked(entries->Get(context, i)));
    weapons.insert_or_assign(weapon, ToUint16(Checked(entries->Get(context, i + 1))));
  }
  return WeaponPairs(weapons.begin(), weapons.end());
}

// The native hash of `invoke`: hexadecimal text as strtoull reads it, a
// BigInt modulo 2^64, anything else 0.
std::uint64_t NativeHashOf(v8::Isolate* isolate, Local<Value> value) {
  // Wraps instead of failing: -1n gives 2^64 - 1.
  if (value->IsBigInt()) return value.As<v8::BigInt>()->Uint64Value();
  // Numbers end here as 0. A hash has to come as a BigInt or as text, since a Number could not
  // carry all 64 bits.
  if (!value->IsString()) return 0;
  const std::string text = ToText(isolate, value);
  // Base 16 takes the digits with or without "0x": "1F" and "0x1F" both give 31, and "10" gives
  // 16. Text that does not start with a hexadecimal number gives 0, and a value beyond 64 bits
  // gives the largest one.
  return std::strtoull(text.c_str(), nullptr, 16);  // stops at the first NUL too
}

// One value of `invoke` as a cell; none for the values without a record.
std::optional<zavo::arg_t> InvokeCell(v8::Isolate* isolate, Local<Value> value) {
  zavo::arg_t cell;
  // Tested before IsNumber, because each such integer is also a Number. 5 and 5.0 are the same
  // script value and become an integer cell, while 5.5 and 3000000000 become float cells.
  if (value->IsInt32()) {
    cell.SetInt32(value.As<v8::Int32>()->Value());
  } else if (value->IsNumber()) {
    cell.SetFloat(static_cast<float>(value.As<v8::Number>()->Value()));
  } else if (value->IsString()) {
    std::string text = ToText(isolate, value);
    text.resize(std::min(text.find('\0'), text.size()));
    cell.SetString(text);
  } else if (value->IsBoolean()) {
    cell.SetBool(value->IsTrue());
  } else if (value->IsObject()) {
    // Any object that gets this far is taken for an entity, arrays and plain objects included. The
    // cell keeps only its type and id, not a pointer.
    const qor::Entity& entity = Unwrap(ScriptClass::Entity, value);
    cell.SetEntity(static_cast<std::uint8_t>(entity.GetType()), entity.GetId());
  } else {
    // undefined, null, symbols and BigInts end here.
    return std::nullopt;
  }
  return cell;
}

// The event call the bootstrap left in the shared buffer.
void TakeEventCall(qor::SharedBufferCall& call) {
  if (!call.Take()) throw std::runtime_error(kBadEventCallText);
}

// A message written into a fresh record; a failure while it is written
// drops the record, so nothing of it is sent.
template <class Write>
server::OutgoingPacketInfo& WriteMessage(qor::GameMessageId id, Write&& write) {
  server::OutgoingPacketInfo& record = qor::BeginDirectMessage(id);
  try {
    // The record is already open while this runs, and writing arguments can throw halfway through.
    write(*record.stream);
  } catch (...) {
    record.Drop();
    // Passed on after the drop, so the caller stops before its delivery step and the script sees
    // the original error.
    throw;
  }
  return record;
}

// Message 35 with the buffer's hash, count and values, the values taken
// from the call arguments from `first` on; compressed when that pays. The
// player is found again when writing the values ran script code.
server::OutgoingPacketInfo& WriteClientEvent(qor::Player*& player, const Info& info, int first) {
  // `player` is a reference to the caller's pointer, so the caller sees the player found again and
  // can deliver to it. The buffer is taken before a value is converted, because a conversion may
  // run script code that rewrites it.
  qor::SharedBufferCall call;
  TakeEventCall(call);
  Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  const std::uint64_t untied = UnbindCount();
  server::OutgoingPacketInfo& record = WriteMessage(qor::GameMessageId::TriggerClientEvent, [&](auto& out) {
    out.Write(call.Hash());
    out.Write(static_cast<std::uint16_t>(call.Count()));
    qor::WriteSharedBufferArguments(out, info, context, call, first);
    // Done inside the writer, so that a failure to find the player again also drops the record.
    // Outside it, a finished message would be left behind with nobody to deliver it to.
    player = &ReceiverAgain(*player, untied, info);
  });
  // Comes after the last write, since compression replaces the whole stream and not just its end.
  qor::CompressTriggerMessage(*record.stream);
  return record;
}

void CallSelf(qor::Player& player, const Info& info, PacketReliability reliability) {
  qor::Player* self = &player;
  server::OutgoingPacketInfo& record = WriteClientEvent(self, info, 0);
  // Uses the pointer that WriteClientEvent refreshed; the `player` reference may no longer be
  // valid once the values have been converted.
  self->DeliverToSelf(record, MEDIUM_PRIORITY, reliability);
}

void CallStreamed(qor::Player& player, const Info& info, PacketReliability reliability) {
  if (info.Length() == 0) return;
  // BooleanValue follows script truthiness and runs no script code, so the player is still valid
  // afterwards: 0, null and an empty text leave the player out, any object includes them.
  const bool includeSelf = info[0]->BooleanValue(info.GetIsolate());
  qor::Player* self = &player;
  // The event's own values start at argument 1, behind the flag.
  server::OutgoingPacketInfo& record = WriteClientEvent(self, info, 1);
  self->DeliverToStreamed(record, includeSelf, reliability);
}

// The request id of `_replyProc` and `_rejectProc`: an unsigned 32-bit integer Number.
std::optional<std::int32_t> RequestId(const Info& info) {
  if (info.Length() < 1 || !info[0]->IsUint32()) return std::nullopt;
  // The same 32 bits read as signed: 4294967295 becomes -1. CallProc does the reverse when it
  // returns its id to the script.
  return static_cast<std::int32_t>(info[0].As<v8::Uint32>()->Value());
}

// The hash of the one key argument, or none (no argument, or two or more,
// or a value that is neither a name nor a BigInt).
std::optional<std::uint64_t> OnlyKey(const Info& info) {
  if (info.Length() != 1) return std::nullopt;
  v8::Isolate* isolate = info.GetIsolate();
  // The callers take none as "do nothing" and not as "no key given", so a bad key never widens a
  // call to all procedures.
  return qor::HashScriptKey(isolate, isolate->GetCurrentContext(), info[0]);
}

}  // namespace

Local<Value> Result(v8::Isolate* isolate, const OverlayResult& result) {
  const zavo::headOverlay_t& o = result.overlay;
  // The script reads these by position, so the order value, opacity, color, secondaryColor is part
  // of the interface, and the count below has to match the number of entries.
  Local<Value> values[] = {v8::Integer::New(isolate, o.value), v8::Number::New(isolate, o.opacity),
                           v8::Integer::New(isolate, o.color), v8::Integer::New(isolate, o.secondaryColor)};
  return v8::Array::New(isolate, values, 4);
}

Local<Value> Result(v8::Isolate* isolate, const WeaponsResult& result) {
  Local<v8::Context> context = isolate->GetCurrentContext();
  // The weapon hash is used as an integer index, not as a name. Scripts that enumerate the object
  // see its keys as decimal text.
  Local<v8::Object> weapons = v8::Object::New(isolate);
  // A plain new object: nothing a script defined runs while it is filled.
  for (const auto& [hash, ammo] : result.weapons)
    weapons->CreateDataProperty(context, hash, v8::Integer::New(isolate, ammo)).Check();
  return weapons;
}

// --- identity, connection and state ---

void Kick(qor::Player& player, const Info& info) {
  // The reason has to be stored before the kick, because the kick itself is given none. KickSilent
  // and Ban work the same way.
  TakeKickReason(player, info);
  player.Kick(nullptr);
}

void KickSilent(qor::Player& player, const Info& info) {
  TakeKickReason(player, info);
  player.KickSilent(nullptr);
}

void Ban(qor::Player& player, const Info& info) {
  // The ban comes first, while the player is still connected; the kick stays the last step.
  player.BanAddress();
  TakeKickReason(player, info);
  player.Kick(nullptr);
}

void OutputChatBox(qor::Player& player, const std::string& text) { player.OutputChatBox(text); }
void Notify(qor::Player& player, const std::string& text) { player.Notify(text); }

bool OutgoingSyncDisabled(qor::Player& player) { return player.IsOutgoingSyncDisabled(); }
void SetOutgoingSyncDisabled(qor::Player& player, bool disabled) { player.SetOutgoingSyncDisabled(disabled); }
bool CanRequestEntityControl(qor::Player& player) { return player.CanRequestEntityControl(); }
void SetCanRequestEntityControl(qor::Player& player, bool can) { player.SetCanRequestEntityControl(can); }
void ForceStreamingUpdate(qor::Player& player) { player.ForceStreamingUpdate(); }

std::int32_t MaxStreamedPlayers(qor::Player& player) {
  // The unsigned limit is shown to scripts as signed, and the setter turns it back with the same
  // bits: -1 is stored as 4294967295 and reads as -1 again. The vehicle limit below works alike.
  return static_cast<std::int32_t>(player.GetMaxStreamedPlayers());
}
void SetMaxStreamedPlayers(qor::Player& player, std::int32_t limit) {
  player.SetMaxStreamedPlayers(static_cast<std::uint32_t>(limit));
}
std::int32_t MaxStreamedVehicles(qor::Player& player) {
  return static_cast<std::int32_t>(player.GetMaxStreamedVehicles());
}
void SetMaxStreamedVehicles(qor::Player& player, std::int32_t limit) {
  player.SetMaxStreamedVehicles(static_cast<std::uint32_t>(limit));
}

// Without another player the answer is false, and the null pointer is not passed on.
bool IsStreamed(qor::Player& player, qor::Player* other) { return other != nullptr && player.IsStreamed(other); }

std::int32_t Ping(qor::Player& player) { return player.GetPing(); }
float PacketLoss(qor::Player& player) { return player.GetPacketLoss(); }
std::string Serial(qor::Player& player) { return player.GetSerial(); }
std::string SocialClub(qor::Player& player) { return player.GetSocialClubName(); }

std::string RgscId(qor::Player& player) {
  // The largest 64-bit value has 20 digits, so with the closing NUL it needs 21 of the 24
  // characters. The id goes out as text because a script Number would round ids above 2^53.
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, player.GetSocialClubId());
  return text;
}

std::string Ip(qor::Player& player) { return player.GetIp(); }
std::string Name(qor::Player& player) { return player.GetName(); }
void SetName(qor::Player& player, const std::string& name) { player.SetName(name); }

bool IsAiming(qor::Player& player) { return player.IsAiming(); }
bool IsJumping(qor::Player& player) { return player.IsJumping(); }
bool IsInCover(qor::Player& player) { return player.IsInCover(); }
bool IsClimbing(qor::Player& player) { return player.IsClimbing(); }
bool IsEnteringVehicle(qor::Player& player) { return player.IsEnteringVehicle(); }
bool IsLeavingVehicle(qor::Player& player) { return player.IsLeavingVehicle(); }
bool IsReloading(qor::Player& player) { return player.IsReloading(); }
bool IsInMelee(qor::Player& player) { return player.IsInMelee(); }
bool IsOnLadder(qor::Player& player) { return player.IsOnLadder(); }
std::string Action(qor::Player& player) { return player.GetAction(); }
// A null vehicle stays null through the cast. The cast is unchecked and relies on the player's
// vehicle being a qor::Vehicle; VoiceListeners relies on the same for its players.
qor::Vehicle* VehicleOf(qor::Player& player) { return static_cast<qor::Vehicle*>(player.GetVehicle()); }
std::uint8_t Seat(qor::Player& player) { return player.GetSeat(); }
Vector AimingAt(qor::Player& player) { return player.GetAimingAt(); }

float Health(qor::Player& player) { return player.GetHealth(); }
void SetHealth(qor::Player& player, float health) { player.SetHealth(health); }
float Armour(qor::Player& player) { return player.GetArmour(); }
void SetArmour(qor::Player& player, float armour) { player.SetArmour(armour); }
float Heading(qor::Player& player) { return player.GetHeading(); }
void SetHeading(qor::Player& player, float heading) { player.SetHeading(heading); }

void EnableVoiceTo(qor::Player& player, qor::Player* listener) { player.AddVoiceListener(listener); }
void DisableVoiceTo(qor::Player& player, qor::Player* listener) { player.RemoveVoiceListener(listener); }

std::vector<qor::Player*> VoiceListeners(qor::Player& player) {
  std::vector<qor::Player*> listeners;
  for (zavo::IPlayer* listener : player.GetVoiceListeners()) listeners.push_back(static_cast<qor::Player*>(listener));
  return listeners;
}

// --- appearance ---

void SetHeadBlend(qor::Player& player, std::int32_t shapeFirst, std::int32_t shapeSecond, std::int32_t shapeThird,
                  std::int32_t skinFirst, std::int32_t skinSecond, std::int32_t skinThird, float shapeMix,
                  float skinMix, float thirdMix) {
  // Each id keeps its low 8 bits.
  player.SetHeadBlend(static_cast<std::uint8_t>(shapeFirst), static_cast<std::uint8_t>(shapeSecond),
                      static_cast<std::uint8_t>(shapeThird), static_cast<std::uint8_t>(skinFirst),
                      static_cast<std::uint8_t>(skinSecond), static_cast<std::uint8_t>(skinThird), shapeMix, skinMix,
                      thirdMix);
}

void UpdateHeadBlend(qor::Player& player, float shapeMix, float skinMix, float thirdMix) {
  player.UpdateHeadBlend(shapeMix, skinMix, thirdMix);
}

void SetFaceFeature(qor::Player& player, std::uint8_t index, float scale) { player.SetFaceFeature(index, scale); }
float GetFaceFeature(qor::Player& player, std::uint8_t index) { return player.GetFaceFeature(index); }
std::uint8_t EyeColor(qor::Player& player) { return player.GetEyeColor(); }
void SetEyeColor(qor::Player& player, std::uint8_t color) { player.SetEyeColor(color); }
std::uint8_t HairColor(qor::Player& player) { return player.GetHairColor(); }
std::uint8_t HairHighlightColor(qor::Player& player) { return player.GetHairHighlightColor(); }
void SetHairColor(qor::Player& player, std::uint8_t color, std::uint8_t highlight) {
  player.SetHairColor(color, highlight);
}
// The braces wrap the overlay in OverlayResult, the type that the first Result overload above
// turns into a script array.
OverlayResult GetHeadOverlay(qor::Player& player, std::uint8_t index) { return {player.GetHeadOverlay(index)}; }
void SetHeadOverlay(qor::Player& player, std::uint8_t index, zavo::headOverlay_t overlay) {
  player.SetHeadOverlay(index, overlay);
}
bool GetDecoration(qor::Player& player, std::uint32_t collection, std::uint32_t overlay) {
  return player.HasDecoration(collection, overlay);
}
void SetDecoration(qor::Player& player, std::uint32_t collection, std::uint32_t overlay) {
  player.SetDecoration(collection, overlay);
}
void RemoveDecoration(qor::Player& player, std::uint32_t collection, std::uint32_t overlay) {
  player.RemoveDecoration(collection, overlay);
}
void ClearDecorations(qor::Player& player) { player.ClearDecorations(); }

void GetClothes(qor::Player& player, const Info& info) {
  const std::optional<std::uint32_t> index = IndexArgument(info);
  // Checked on the full 32 bits, before the index is narrowed to 8. Narrowed first, 256 would pass
  // as component 0. Outside the range the script gets undefined.
  if (!index || *index >= qor::Player::kClothesComponents) return;
  v8::Isolate* isolate = info.GetIsolate();
  // Held by reference while the record is built, which works because building a plain object runs
  // no script code that could change the player.
  const zavo::clothData_t& c = player.GetClothes(static_cast<std::uint8_t>(*index));
  info.GetReturnValue().Set(NewRecord(isolate, {{"drawable", v8::Integer::New(isolate, c.drawable)},
                                                {"palette", v8::Integer::New(isolate, c.palette)},
                                                {"texture", v8::Integer::New(isolate, c.texture)}}));
}

void GetProp(qor::Player& player, const Info& info) {
  const std::optional<std::uint32_t> index = IndexArgument(info);
  // The same check before narrowing as in GetClothes, against the number of prop slots.
  if (!index || *index >= qor::Player::kPropSlots) return;
  v8::Isolate* isolate = info.GetIsolate();
  const zavo::propData_t& p = player.GetProp(static_cast<std::uint8_t>(*index));
  info.GetReturnValue().Set(NewRecord(isolate, {{"drawable", v8::Integer::New(isolate, p.drawable)},
                                                {"texture", v8::Integer::New(isolate, p.texture)}}));
}

void GetHeadBlend(qor::Player& player, const Info& info) {
  // The script gets undefined for such a player, not a record of zeros.
  if (!player.IsCustomizable()) return;
  v8::Isolate* isolate = info.GetIsolate();
  const zavo::headBlend_t& b = player.GetHeadBlend();
  info.GetReturnValue().Set(
      NewRecord(isolate, {{"shapes", NewIntegers(isolate, {b.shapeFirst, b.shapeSecond, b.shapeThird})},
                          {"skins", NewIntegers(isolate, {b.skinFirst, b.skinSecond, b.skinThird})},
                          {"shapeMix", v8::Number::New(isolate, b.shapeMix)},
                          {"skinMix", v8::Number::New(isolate, b.skinMix)},
                          {"thirdMix", v8::Number::New(isolate, b.thirdMix)}}));
}

void SetClothes(qor::Player& player, std::uint8_t component, std::uint16_t drawable, std::uint8_t texture,
                std::uint8_t palette) {
  // The braces fill the struct by position, so their order has to follow its fields: drawable,
  // texture, palette.
  player.SetClothesBatchable(component, zavo::clothData_t{drawable, texture, palette});
}

void SetProp(qor::Player& player, std::uint8_t prop, std::uint8_t drawable, std::uint8_t texture) {
  player.SetProp(prop, zavo::propData_t{drawable, texture});
}

void SetCustomization(qor::Player& player, bool male, std::int32_t shapeFirst, std::int32_t shapeSecond,
                      std::int32_t shapeThird, std::int32_t skinFirst, std::int32_t skinSecond,
                      std::int32_t skinThird, float shapeMix, float skinMix, float thirdMix, std::uint8_t eyeColor,
                      std::uint8_t hairColor, std::uint8_t highlightColor, const std::vector<float>& faceFeatures) {
  // As in SetHeadBlend, each id keeps its low 8 bits, so 257 becomes 1.
  const zavo::headBlend_t blend{static_cast<std::uint8_t>(shapeFirst), static_cast<std::uint8_t>(shapeSecond),
                                static_cast<std::uint8_t>(shapeThird), static_cast<std::uint8_t>(skinFirst),
                                static_cast<std::uint8_t>(skinSecond), static_cast<std::uint8_t>(skinThird),
                                shapeMix,                              skinMix,
                                thirdMix};
  // The player fills features the list leaves out with zeros.
  static const std::vector<float> kNoFeatures;
  // The list counts only when it has exactly kFaceFeatures entries; one entry too few or too many
  // drops all of it, not just the difference. The static empty list lets the reference bind
  // without copying the caller's vector.
  const std::vector<float>& features = faceFeatures.size() == qor::Player::kFaceFeatures ? faceFeatures : kNoFeatures;
  player.SetCustomization(male, blend, eyeColor, hairColor, highlightColor, features, {}, {});
}

// --- weapons ---

std::uint32_t Weapon(qor::Player& player) { return player.GetCurrentWeapon(); }
std::uint16_t WeaponAmmo(qor::Player& player) { return player.GetCurrentWeaponAmmo(); }
std::uint16_t GetWeaponAmmo(qor::Player& player, std::uint32_t weapon) { return player.GetWeaponAmmo(weapon); }
void SetWeaponAmmo(qor::Player& player, std::uint32_t weapon, std::uint16_t ammo) {
  player.SetWeaponAmmo(weapon, ammo);
}
WeaponsResult AllWeapons(qor::Player& player) { return {player.GetWeapons()}; }
void RemoveAllWeapons(qor::Player& player) { player.RemoveAllWeapons(); }

void GiveWeapon(qor::Player& player, const Info& info) {
  if (info.Length() == 0) return;
  v8::Isolate* isolate = info.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  // Taken before either form that reads a Map or an Array, since those reads can run script code.
  const std::uint64_t untied = UnbindCount();
  Local<Value> first = info[0];
  // A Map decides the form by itself; further arguments are ignored.
  if (first->IsMap()) {
    const WeaponPairs weapons = MapWeapons(context, first.As<v8::Map>());
    // Weapons already held keep their ammunition; a removed one stays marked.
    ReceiverAgain(player, untied, info).GiveWeaponsFromScript(weapons, false);
    return;
  }
  // The single-weapon form takes plain integers in exactly two arguments. No conversion runs
  // script code, so `player` is used directly. The ammunition keeps its low 16 bits: 65541 becomes
  // 5, and -1 becomes 65535.
  if (info.Length() == 2 && first->IsUint32() && info[1]->IsInt32()) {
    player.GiveWeapon(first.As<v8::Uint32>()->Value(), static_cast<std::uint16_t>(info[1].As<v8::Int32>()->Value()));
    return;
  }
  // What is left is a list of weapons with either one integer for all of them or a list of its
  // own. Anything else gives nothing and raises no error.
  if (!first->IsArray() || info.Length() < 2 || !(info[1]->IsInt32() || info[1]->IsArray())) return;
  const std::vector<std::uint32_t> hashes =
      ArrayElements(context, first.As<v8::Array>(), [](Local<Value> v) { return ToUint32(v); });
  WeaponPairs weapons;
  if (info[1]->IsInt32()) {
    // One amount for the whole list: [10, 20] with 50 gives (10, 50) and (20, 50).
    const auto ammo = static_cast<std::uint16_t>(info[1].As<v8::Int32>()->Value());
    for (std::uint32_t hash : hashes) weapons.emplace_back(hash, ammo);
  } else {
    const std::vector<std::uint16_t> ammo =
        ArrayElements(context, info[1].As<v8::Array>(), [](Local<Value> v) { return ToUint16(v); });
    // Lists of unequal length give no weapon at all. The test stands after both conversions, so a
    // failing element still throws first.
    if (ammo.size() != hashes.size()) return;
    for (std::size_t i = 0; i < hashes.size(); ++i) weapons.emplace_back(hashes[i], ammo[i]);
  }
  // Reached only when every element has been converted, so an error halfway leaves the player's
  // weapons as they were.
  ReceiverAgain(player, untied, info).GiveWeaponsFromScript(weapons, true);
}

void RemoveWeapon(qor::Player& player, const Info& info) {
  // Depends on the argument count alone. A call with undefined does not come here; it matches
  // neither form below and removes nothing.
  if (info.Length() == 0) {
    player.RemoveAllWeapons();
    return;
  }
  if (info[0]->IsArray()) {
    // Only the list form needs the player found again, since the single form below converts
    // nothing.
    const std::uint64_t untied = UnbindCount();
    const std::vector<std::uint32_t> weapons =
        ArrayElements(info.GetIsolate()->GetCurrentContext(), info[0].As<v8::Array>(),
                      [](Local<Value> v) { return ToUint32(v); });
    ReceiverAgain(player, untied, info).RemoveWeapons(weapons);
  } else if (info[0]->IsUint32()) {
    player.RemoveWeapon(info[0].As<v8::Uint32>()->Value());
  }
}

// --- vehicles, code, world objects, scenarios ---

void Spawn(qor::Player& player, const Info& info) {
  if (info.Length() == 0) return;
  v8::Isolate* isolate = info.GetIsolate();
  const std::uint64_t untied = UnbindCount();
  // Reading the position can run script getters, so the player is looked up again before the
  // spawn.
  const Vector position = ToVector(isolate, isolate->GetCurrentContext(), info[0]);
  std::optional<float> heading;
  // The heading counts only as a Number in a call of exactly two arguments. The optional keeps
  // "not given" apart from a heading of 0.
  if (info.Length() == 2 && info[1]->IsNumber()) heading = static_cast<float>(info[1].As<v8::Number>()->Value());
  ReceiverAgain(player, untied, info).ScriptSpawn(position, heading);
}

void PutIntoVehicle(qor::Player& player, qor::Vehicle* vehicle, std::int32_t seat) {
  // The seat keeps its low 8 bits, read as signed: -1 stays -1, and 255 becomes -1 as well.
  player.ScriptPutIntoVehicle(vehicle, static_cast<std::int8_t>(seat));
}

void RemoveFromVehicle(qor::Player& player) { player.RemoveFromVehicle(); }

void Invoke(qor::Player& player, const Info& info) {
  if (info.Length() == 0) return;
  v8::Isolate* isolate = info.GetIsolate();
  const std::uint64_t hash = NativeHashOf(isolate, info[0]);
  std::vector<zavo::arg_t> cells;
  // The early return above guarantees at least one argument, so the subtraction cannot go below
  // zero.
  cells.reserve(static_cast<std::size_t>(info.Length() - 1));
  for (int i = 1; i < info.Length(); ++i) {
    // A value without a cell is skipped and the later ones move up: 1, null, 2 after the hash give
    // two cells, 1 and 2.
    if (std::optional<zavo::arg_t> cell = InvokeCell(isolate, info[i])) cells.push_back(std::move(*cell));
  }
  player.Invoke(hash, cells.data(), static_cast<int>(cells.size()));
}

void PlayAnimation(qor::Player& player, const Info& info) {
  std::optional<std::string> dictionary = StringArgument(info, 0);
  std::optional<std::string> name = StringArgument(info, 1);
  if (!dictionary || !name) return;
  std::optional<float> speed;
  std::optional<std::int32_t> flags;
  // The flags are looked at only behind a numeric speed and in a call of exactly four arguments.
  // With a speed that is no Number both stay unset, even when the flags are an integer.
  if (info.Length() >= 3 && info[2]->IsNumber()) {
    speed = static_cast<float>(info[2].As<v8::Number>()->Value());
    if (info.Length() == 4 && info[3]->IsInt32()) flags = info[3].As<v8::Int32>()->Value();
  }
  player.ScriptPlayAnimation(*dictionary, *name, speed, flags);
}
void Eval(qor::Player& player, const std::string& code) { player.Eval(code); }
void RemoveObject(qor::Player& player, std::uint32_t model, const Vector& position, float radius) {
  player.RemoveObject(model, position, radius);
}
void PlayScenario(qor::Player& player, const std::string& scenario) { player.PlayScenario(scenario); }
void StopAnimation(qor::Player& player) { player.StopAnimation(); }

// --- client events and procedures ---

void Call(qor::Player& player, const Info& info) { CallSelf(player, info, RELIABLE); }
void CallUnreliable(qor::Player& player, const Info& info) { CallSelf(player, info, UNRELIABLE); }
void CallToStreamed(qor::Player& player, const Info& info) { CallStreamed(player, info, RELIABLE); }
void CallToStreamedUnreliable(qor::Player& player, const Info& info) { CallStreamed(player, info, UNRELIABLE); }

void CallProc(qor::Player& player, const Info& info) {
  qor::SharedBufferCall call;
  // Comes before the call id is drawn, so a buffer without a usable call uses up no id.
  TakeEventCall(call);
  Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  const std::uint64_t untied = UnbindCount();
  const std::int32_t callId = qor::NextProcCallId();
  qor::Player* self = &player;
  // The call id stands between the hash and the count, which is the difference from the layout
  // WriteClientEvent writes.
  server::OutgoingPacketInfo& record = WriteMessage(qor::GameMessageId::CallProcedure, [&](auto& out) {
    out.Write(call.Hash());
    out.Write(callId);
    out.Write(static_cast<std::uint16_t>(call.Count()));
    qor::WriteSharedBufferArguments(out, info, context, call, 0);
    // Inside the writer for the same reason as in WriteClientEvent: if the player is gone, the
    // record is dropped and nothing is recorded as pending.
    self = &ReceiverAgain(player, untied, info);
  });
  // Recorded once the message stands: a call that failed is no pending call.
  self->AddPendingProc(call.Hash(), callId);
  qor::CompressTriggerMessage(*record.stream);
  // Sent after the call has been recorded, so the pending entry is in place before the client can
  // answer.
  self->DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
  // Returned as unsigned, so the script sees no negative id: -1 would arrive as 4294967295.
  info.GetReturnValue().Set(v8::Integer::NewFromUnsigned(info.GetIsolate(), static_cast<std::uint32_t>(callId)));
}

void ReplyProc(qor::Player& player, const Info& info) {
  const std::optional<std::int32_t> callId = RequestId(info);
  // Without a valid request id nothing is sent, and no record has been opened yet.
  if (!callId) return;
  Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  const std::uint64_t untied = UnbindCount();
  qor::Player* self = &player;
  server::OutgoingPacketInfo& record = WriteMessage(qor::GameMessageId::ProcedureResult, [&](auto& out) {
    out.Write(*callId);
    // The byte after the id tells whether a value follows: 2 with one, 1 without.
    if (info.Length() >= 3) {
      // The value is argument 1, its code argument 2; a value without a code is left out.
      out.Write(std::uint8_t{2});
      qor::WriteScriptArguments(out, info, context, 1, 1);
    } else {
      out.Write(std::uint8_t{1});
    }
    // Runs in both branches; when no value was written the player is simply found again.
    self = &ReceiverAgain(player, untied, info);
  });
  qor::CompressTriggerMessage(*record.stream);
  self->DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

void RejectProc(qor::Player& player, const Info& info) {
  // The id is a plain integer, so no script code runs and the player needs no second lookup.
  if (const std::optional<std::int32_t> callId = RequestId(info)) player.RejectProc(0, *callId);
}

void CancelPendingProc(qor::Player& player, const Info& info) {
  // Only a call without arguments cancels everything. Two arguments or an unusable key cancel
  // nothing.
  if (info.Length() == 0) {
    player.CancelAllPendingProcs();
  } else if (const std::optional<std::uint64_t> hash = OnlyKey(info)) {
    player.CancelPendingProc(*hash);
  }
}

void HasPendingProc(qor::Player& player, const Info& info) {
  // Stays false for an unusable key, so the script gets a Boolean in each case and not undefined.
  bool pending = false;
  if (info.Length() == 0) {
    pending = player.HasAnyPendingProc();
  } else if (const std::optional<std::uint64_t> hash = OnlyKey(info)) {
    pending = player.HasPendingProc(*hash);
  }
  info.GetReturnValue().Set(pending);
}

void GetStreamedPlayers(qor::Player& player, const Info&) {
  qor::ScriptSharedBuffer& buffer = qor::ScriptSharedBuffer::Get();
  // Without room for the count word nothing is written, and the buffer keeps its old content.
  if (buffer.data == nullptr || buffer.length < sizeof(std::uint32_t)) return;
  std::uint32_t count = 0;
  if (const qor::StreamRow* row = player.GetStreamRow()) {
    const qor::EntityRegistry<qor::Player>& players = qor::EntityRegistry<qor::Player>::Get();
    for (std::uint16_t id : row->players) {
      // Skipped before the count goes up, so the ids stay packed without gaps.
      if (players.At(id) == nullptr) continue;  // left since the streaming pass
      // The first word is kept for the count, so ids start at byte 4. Ids 7 and 12 go to bytes 4
      // and 8 with a count of 2. In a buffer of 10 bytes the second would end at 12, so only the 7
      // is kept.
      const std::uint64_t offset = 4 + 4 * std::uint64_t{count};
      // A buffer too small for the whole list gets the ids that fit.
      if (offset + 4 > buffer.length) break;
      // Widened from 16 to 32 bits, because memcpy copies a full four-byte word.
      const std::uint32_t word = id;
      std::memcpy(buffer.data + offset, &word, sizeof word);
      ++count;
    }
  }
  // Written last, when the number of stored ids is known. A player without a stream row gets 0,
  // which also replaces the count of an earlier call.
  std::memcpy(buffer.data, &count, sizeof count);
}

}  // namespace js::player
