// The native table as the managed side receives it: 256 entries in the agreed
// order, each name hashed with XXH64 (seed 0) as written, every entry point
// set, the six unsigned aliases sharing the entry of their signed form, and
// the arrays handed over in one call.

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server/ScriptingSharp/NativeTable.h"
#include "server/ScriptingSharp/Natives.h"

namespace {

namespace n = bridge::natives;

// Entry by entry, the names the managed side looks up.
const char* const kNames[] = {
    "CreateBlip", "SetBlipColor", "GetBlipColor", "SetBlipName", "GetBlipName", "SetBlipShortRange",
    "GetBlipShortRange", "SetBlipScale", "GetBlipScale", "CreateCheckpoint", "CreateMarker", "GetCheckpointColor",
    "SetCheckpointColor", "GetMarkerColor", "SetMarkerColor", "GetCheckpointDirection", "SetCheckpointDirection",
    "GetMarkerDirection", "SetMarkerDirection", "GetCheckpointVisible", "SetCheckpointVisible", "GetMarkerVisible",
    "SetMarkerVisible", "GetMarkerScale", "SetMarkerScale", "GetCheckpointScale", "SetCheckpointScale",
    "CreateCircleColShape", "CreateSphereColShape", "CreateCylinderColShape", "Create2DColShape",
    "Create3DColShape", "IsPointWithinColshape", "GetEntityDimension", "SetEntityDimension", "GetEntityModel",
    "SetEntityModel", "SetEntityTransparency", "GetEntityTransparency", "GetEntityPosition",
    "GetEntityPositionInternal", "GetEntityRotationInternal", "SetEntityPosition", "GetEntityRotation",
    "SetEntityRotation", "GetEntityVelocity", "SetEntityVelocity", "DeleteEntity", "DoesEntityExist",
    "CreateObject", "SetTime", "GetTime", "SetWeather", "GetWeather", "RequestIpl", "RemoveIpl", "CreateTextLabel",
    "SetTextLabelColor", "GetTextLabelColor", "SetTextLabelText", "GetTextLabelText", "SetTextLabelSeethrough",
    "GetTextLabelSeethrough", "SetTextLabelRange", "GetTextLabelRange", "IsPlayerConnected", "IsPlayerReloading",
    "IsPlayerOnLadder", "GetPlayerAimingAt", "DoesEntityExistForPlayer", "KickPlayer", "KickPlayerSilent",
    "BanPlayer", "IsPlayerAiming", "IsPlayerInVehicle", "IsPlayerInCover", "GetPlayerHealth", "SetPlayerHealth",
    "GetPlayerArmour", "SetPlayerArmour", "GetPlayerHeading", "SetPlayerHeading", "SendChatMessage",
    "SendNotification", "GetPlayerPing", "GetPlayerVehicleId", "GetPlayerVehicleSeat", "SetPlayerClothes",
    "SetPlayerMultipleClothes", "SetPlayerCustomization", "GetPlayerClothes", "SetPlayerAccessory",
    "GetPlayerAccessory", "ClearPlayerTasks", "PlayPlayerAnimation", "PlayPlayerScenario", "SetPlayerHairColor",
    "EnablePlayerVoiceTo", "DisablePlayerVoiceTo", "GetPlayerHairColor", "GetPlayerHairHighlightColor",
    "GetPlayerEyeColor", "SetPlayerEyeColor", "UpdatePlayerHeadBlend", "SetPlayerHeadBlend", "GetPlayerHeadBlend",
    "GetPlayerHeadOverlay", "GetPlayerFaceFeature", "SetPlayerFaceFeature", "GetPlayerHeadBlendPaletteColor",
    "SetPlayerHeadBlendPaletteColor", "RemovePlayerHeadBlendPaletteColor", "DoesPlayerHaveDecoration",
    "SetPlayerDecoration", "RemovePlayerDecoration", "ClearPlayerDecorations", "SetPlayerDecorations",
    "SetPlayerHeadOverlay", "GivePlayerWeapon", "SetPlayerCurrentWeapon", "SetPlayerCurrentWeaponAmmo",
    "GetPlayerWeaponAmmo", "SetPlayerWeaponAmmo", "RemovePlayerWeapon", "RemoveAllPlayerWeapons",
    "GetPlayerCurrentWeapon", "GetPlayerCurrentWeaponAmmo", "PutPlayerIntoVehicle", "RemovePlayerFromVehicle",
    "AllocEvent_TS", "PushEventNull_TS", "PushEventInt32_TS", "PushEventInt64_TS", "PushEventFloat_TS",
    "PushEventVector_TS", "PushEventEntity_TS", "PushEventBoolean_TS", "PushEventString_TS", "PushEventObject_TS",
    "PushEventBinBuffer_TS", "PushEventMsgPackObject_TS", "PushEventNull", "PushEventInt32", "PushEventInt64",
    "PushEventFloat", "PushEventVector", "PushEventEntity", "PushEventBoolean", "PushEventString",
    "PushEventObject", "PushEventBinBuffer", "PushEventMsgPackObject", "SetEntitySharedDataNull",
    "SetEntitySharedDataBinBuffer", "SetEntitySharedDataInt32", "SetEntitySharedDataInt64",
    "SetEntitySharedDataFloat", "SetEntitySharedDataVector", "SetEntitySharedDataEntity",
    "SetEntitySharedDataBoolean", "SetEntitySharedDataString", "SetEntitySharedDataObject", "GetEntitySharedData",
    "SetEntitySharedData", "SetEntityMultipleSharedData", "GetVehicleController", "SetVehicleController",
    "GetPedController", "SetPedController", "CreateDummyEntity", "GetDummyEntityType", "SetDummyEntityType",
    "HasEntitySharedData", "GetPlayerOwnSharedData", "SetPlayerOwnSharedData", "SetPlayerOwnMultipleSharedData",
    "HasPlayerOwnSharedData", "StartBatch", "EndBatch", "TriggerClientEventForAll_TS",
    "TriggerClientEventForPlayers_TS", "TriggerClientEvent_TS", "TriggerClientEventForAll",
    "TriggerClientEventInDimension", "TriggerClientEventInRange", "RejectRpc", "ReplyRpc", "TriggerClientEvent",
    "TriggerClientEventToStreamed", "TriggerClientEventForPlayers", "TriggerClientProcedure", "CancelPendingRpc",
    "HasPendingRpc", "InvokeNativeToAll", "InvokeNativeToPlayersInDimension", "InvokeNativeToPlayersInRange",
    "InvokeNativeForPlayer", "InvokeNativeForPlayers", "BroadcastMessage", "IsOutgoingPlayerSyncDisabled",
    "SetOutgoingPlayerSyncDisabled", "GetPlayerName", "GetPlayerIp", "GetPlayerPacketLoss", "GetPlayerSocialClub",
    "GetPlayerSocialClubId", "SetPlayerName", "EvalPlayer", "GetPlayerSerial", "SpawnPlayer", "RemoveObject",
    "ReloadPlayerResources", "CreatePed", "CreateVehicle", "RepairVehicle", "SpawnVehicle", "SetVehicleNumberPlate",
    "GetVehicleNumberPlate", "SetVehicleMod", "GetVehicleMod", "GetVehiclePassengerAtSeat", "SetVehicleLocked",
    "GetVehicleLocked", "SetVehicleCustomTires", "GetVehicleCustomTires", "GetVehicleSpecialLightStatus",
    "SetVehicleSpecialLightStatus", "GetVehicleTrailer", "GetVehicleTraileredBy", "SetVehicleSirenState",
    "GetVehicleSirenState", "SetVehicleEngineStatus", "GetVehicleEngineStatus", "SetVehicleExtra",
    "GetVehicleExtra", "SetVehiclePaint", "GetVehiclePaint", "SetVehicleColor", "GetVehicleColor",
    "SetVehicleCustomColor", "GetVehicleCustomColor", "SetVehicleNeonState", "GetVehicleNeonState",
    "SetVehicleNeonColor", "GetVehicleNeonColor", "SetVehicleEngineHealth", "GetVehicleEngineHealth",
    "SetVehicleBodyHealth", "GetVehicleBodyHealth", "GetPlayerGameType", "SetEntitySharedDataUInt32",
    "SetEntitySharedDataUInt64", "PushEventUInt32", "PushEventUInt64", "PushEventUInt32_TS", "PushEventUInt64_TS",
};

// What the callback of RegisterNatives was given, copied so that the test can look at it after the
// call has returned.
struct Received {
  int calls = 0;
  std::int64_t count = 0;
  std::vector<std::uint64_t> hashes;
  std::vector<const void*> entries;
};

// Relies on the callback running before RegisterNatives returns: the lambda holds a reference to
// the local r, which is returned right after.
Received Register() {
  Received r;
  bridge::RegisterNatives([&](std::int64_t count, const std::uint64_t* hashes, const void* const* entries) {
    // The assignments below replace what an earlier call left, so only this counter would reveal a
    // table handed over in several pieces.
    ++r.calls;
    r.count = count;
    // Both arrays are read for exactly count elements; a count larger than either array would read
    // past its end.
    r.hashes.assign(hashes, hashes + count);
    r.entries.assign(entries, entries + count);
  });
  return r;
}

// The expected hash covers the characters without the terminating zero, and the last argument is
// the seed. Hashing the zero as well would give another value for every name.
std::uint64_t Xxh64(const char* text) { return XXH64(text, std::strlen(text), 0); }

// Turns a function of any signature into the plain pointer form used by the table, so that the two
// can be compared. The language leaves this cast to the platform; POSIX systems support it.
template <class F>
const void* Entry(F* function) {
  return reinterpret_cast<const void*>(function);
}

TEST(NativeTableTest, EveryNameAtItsIndexWithItsHashAndEntryPoint) {
  // Also guards the list against a lost comma: two neighbouring string literals would silently
  // join into one name, and the size would drop to 255.
  static_assert(std::size(kNames) == 256);
  const Received r = Register();
  EXPECT_EQ(r.calls, 1);
  // Stops here on a wrong count, since the loop and the fixed indexes below go up to 255.
  ASSERT_EQ(r.count, 256);
  for (std::size_t i = 0; i < 256; ++i) {
    // The names are checked against the list in this test, and so are the hashes on the next line.
    // A misspelt entry therefore fails even when its hash fits its own misspelling.
    EXPECT_STREQ(bridge::NativeEntries()[i].name, kNames[i]) << i;
    EXPECT_EQ(r.hashes[i], Xxh64(kNames[i])) << kNames[i];
    EXPECT_NE(r.entries[i], nullptr) << kNames[i];
  }
  // A literal for CreateBlip. The loop works its hashes out with a helper in this file, so a wrong
  // seed or length used on both sides would pass there but not here.
  EXPECT_EQ(r.hashes[0], 0x9add38158152eb38u);
  // Case counts: a lower-case first letter gives a different hash, so a lookup must spell the name
  // exactly.
  EXPECT_NE(r.hashes[0], Xxh64("createBlip"));
  // Index 249 is the last entry with a function of its own; the unsigned aliases fill 250 to 255.
  EXPECT_EQ(r.hashes[249], Xxh64("GetPlayerGameType"));

  // 256 entries less 6 aliases leave 250 different addresses, so no other two names may share a
  // function. A linker set to fold identical functions could lower this number.
  const std::set<const void*> distinct(r.entries.begin(), r.entries.end());
  EXPECT_EQ(distinct.size(), 250u);
  // Pairs of alias index and signed index. For example 250, SetEntitySharedDataUInt32, shares 154,
  // SetEntitySharedDataInt32, and 254, PushEventUInt32_TS, shares 131, PushEventInt32_TS. A name
  // inserted into the list shifts the indexes after it, so these pairs must then move too.
  const std::pair<int, int> aliases[] = {{250, 154}, {251, 155}, {252, 142}, {253, 143}, {254, 131}, {255, 132}};
  for (const auto& [alias, of] : aliases) EXPECT_EQ(r.entries[alias], r.entries[of]) << alias;

  // Spot checks that an entry is the native of its name.
  EXPECT_EQ(r.entries[0], Entry(&n::CreateBlip));
  // The loop only proves that an entry is not null, so two swapped functions would pass it. These
  // indexes are spread over the table to catch a run of entries that slipped by one place.
  EXPECT_EQ(r.entries[65], Entry(&n::IsPlayerConnected));
  EXPECT_EQ(r.entries[142], Entry(&n::PushEventInt32));
  EXPECT_EQ(r.entries[213], Entry(&n::CreateVehicle));
  EXPECT_EQ(r.entries[249], Entry(&n::GetPlayerGameType));
}

}  // namespace
