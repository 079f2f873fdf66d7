#pragma once
// The natives managed code calls: plain functions with the platform's standard
// C calling convention, handed to the managed side by their table entries.
// This header declares the argument-list natives and those of entities,
// placed objects, the world, players, shared data, client events, procedures
// and messages.
//
// Conventions (NativeSupport.h): handles are (identifier, kind); texts in are
// NUL-terminated UTF-8, copied before the native returns; texts, vectors and
// cells out point into the entity (valid while it and the value live) or at
// process-wide fallbacks for a missing entity. Every native but the thread-
// list ones, the thread-safe triggers, the batches, BroadcastMessage and
// ReloadPlayerResources belongs to the main thread and runs the guard first.

#include <cstdint>

#include "server/ScriptingSharp/NativeSupport.h"
#include "zavo/IPlayer.h"

namespace bridge::natives {

using Cell = zavo::arg_t;
using Hash = std::uint64_t;

// --- argument lists: the main list ---
void PushEventNull();
void PushEventInt32(std::int32_t value);
void PushEventInt64(std::int64_t value);
void PushEventFloat(float value);
void PushEventVector(float x, float y, float z);
void PushEventEntity(Id id, Kind kind);
void PushEventBoolean(Bool value);
void PushEventString(const char* text);
void PushEventObject(const char* json);
void PushEventBinBuffer(const void* data, std::int32_t length);
void PushEventMsgPackObject(const void* data, std::int32_t length);

// --- argument lists: the thread lists (any thread) ---
// Each push writes `cell` and returns the next cell; a pointer that is not a
// writable cell of a thread list is returned unchanged and nothing is written.
Cell* AllocEvent_TS();
Cell* PushEventNull_TS(Cell* cell);
Cell* PushEventInt32_TS(Cell* cell, std::int32_t value);
Cell* PushEventInt64_TS(Cell* cell, std::int64_t value);
Cell* PushEventFloat_TS(Cell* cell, float value);
Cell* PushEventVector_TS(Cell* cell, float x, float y, float z);
Cell* PushEventEntity_TS(Cell* cell, Id id, Kind kind);
Cell* PushEventBoolean_TS(Cell* cell, Bool value);
Cell* PushEventString_TS(Cell* cell, const char* text);
Cell* PushEventObject_TS(Cell* cell, const char* json);
Cell* PushEventBinBuffer_TS(Cell* cell, const void* data, std::int32_t length);
Cell* PushEventMsgPackObject_TS(Cell* cell, const void* data, std::int32_t length);

// --- entities of any kind ---
std::uint32_t GetEntityDimension(Id id, Kind kind);
void SetEntityDimension(Id id, Kind kind, std::uint32_t dimension);
std::uint32_t GetEntityModel(Id id, Kind kind);
void SetEntityModel(Id id, Kind kind, std::uint32_t model);
std::uint8_t GetEntityTransparency(Id id, Kind kind);
void SetEntityTransparency(Id id, Kind kind, Byte alpha);
// The effective position: a seated player's or ped's is his vehicle's.
const Vector* GetEntityPosition(Id id, Kind kind);
void GetEntityPositionInternal(Id id, Kind kind, float* out);
void SetEntityPosition(Id id, Kind kind, float x, float y, float z);
const Vector* GetEntityRotation(Id id, Kind kind);
void GetEntityRotationInternal(Id id, Kind kind, float* out);
void SetEntityRotation(Id id, Kind kind, float x, float y, float z);
const Vector* GetEntityVelocity(Id id, Kind kind);
// Entities have no velocity setter: the call is accepted and changes nothing.
void SetEntityVelocity(Id id, Kind kind);
void DeleteEntity(Id id, Kind kind);
bool DoesEntityExist(Id id, Kind kind);

// --- objects ---
std::uint16_t CreateObject(std::uint32_t model, Byte alpha, std::uint32_t dimension, float x, float y, float z,
                           float rotationX, float rotationY, float rotationZ);

// --- blips ---
// `rotation`: its low 16 bits, signed.
std::uint16_t CreateBlip(std::uint32_t sprite, Byte color, const char* name, Byte alpha, Bool shortRange,
                         std::uint32_t rotation, std::uint32_t dimension, float x, float y, float z, float scale,
                         float drawDistance);
void SetBlipColor(Id id, Byte color);
std::uint8_t GetBlipColor(Id id);
void SetBlipName(Id id, const char* name);
const char* GetBlipName(Id id);
void SetBlipShortRange(Id id, Bool shortRange);
bool GetBlipShortRange(Id id);
void SetBlipScale(Id id, float scale);
float GetBlipScale(Id id);

// --- checkpoints and markers (colours: red in bits 0-7 ... alpha 24-31) ---
std::uint16_t CreateCheckpoint(Byte type, std::uint32_t color, std::uint32_t dimension, float x, float y, float z,
                               float directionX, float directionY, float directionZ, float radius);
std::uint16_t CreateMarker(std::uint32_t type, std::uint32_t color, std::uint32_t dimension, float x, float y,
                           float z, float rotationX, float rotationY, float rotationZ, float directionX,
                           float directionY, float directionZ, float scale);
std::uint32_t GetCheckpointColor(Id id);
void SetCheckpointColor(Id id, std::uint32_t color);
std::uint32_t GetMarkerColor(Id id);
void SetMarkerColor(Id id, std::uint32_t color);
const Vector* GetCheckpointDirection(Id id);
void SetCheckpointDirection(Id id, float x, float y, float z);
const Vector* GetMarkerDirection(Id id);
void SetMarkerDirection(Id id, float x, float y, float z);
bool GetCheckpointVisible(Id id);
void SetCheckpointVisible(Id id, Bool visible);
bool GetMarkerVisible(Id id);
void SetMarkerVisible(Id id, Bool visible);
float GetMarkerScale(Id id);
void SetMarkerScale(Id id, float scale);
float GetCheckpointScale(Id id);
void SetCheckpointScale(Id id, float radius);

// --- colshapes ---
std::uint16_t CreateCircleColShape(std::uint32_t dimension, float x, float y, float radius);
std::uint16_t CreateSphereColShape(std::uint32_t dimension, float x, float y, float z, float radius);
std::uint16_t CreateCylinderColShape(std::uint32_t dimension, float x, float y, float z, float radius, float height);
std::uint16_t Create2DColShape(std::uint32_t dimension, float x, float y, float width, float height);
std::uint16_t Create3DColShape(std::uint32_t dimension, float x, float y, float z, float sizeX, float sizeY,
                               float sizeZ);
bool IsPointWithinColshape(Id id, float x, float y, float z);

// --- text labels ---
std::uint16_t CreateTextLabel(const char* text, Byte font, std::uint32_t color, Bool lineOfSight,
                              std::uint32_t dimension, float x, float y, float z, float drawDistance);
void SetTextLabelColor(Id id, std::uint32_t color);
std::uint32_t GetTextLabelColor(Id id);
void SetTextLabelText(Id id, const char* text);
const char* GetTextLabelText(Id id);
void SetTextLabelSeethrough(Id id, Bool lineOfSight);
bool GetTextLabelSeethrough(Id id);
void SetTextLabelRange(Id id, float drawDistance);
float GetTextLabelRange(Id id);

// --- world (time packed hour | minute << 8 | second << 16) ---
void SetTime(std::uint32_t time);
std::uint32_t GetTime();
void SetWeather(const char* weather);
const char* GetWeather();
void RequestIpl(const char* name);
void RemoveIpl(const char* name);

// --- dummy entities ---
// The values are the first `count` cells of the main list, moved into the
// entity's variables; the list is consumed.
std::uint16_t CreateDummyEntity(std::int32_t dummyType, std::int32_t count, const Hash* keys,
                                std::uint32_t dimension);
std::int32_t GetDummyEntityType(Id id);
void SetDummyEntityType(Id id, std::int32_t dummyType);

// --- entity shared variables ---
void SetEntitySharedDataNull(Id id, Kind kind, Hash key);
void SetEntitySharedDataInt32(Id id, Kind kind, Hash key, std::int32_t value);
void SetEntitySharedDataInt64(Id id, Kind kind, Hash key, std::int64_t value);
void SetEntitySharedDataFloat(Id id, Kind kind, Hash key, float value);
void SetEntitySharedDataVector(Id id, Kind kind, Hash key, float x, float y, float z);
void SetEntitySharedDataEntity(Id id, Kind kind, Hash key, Id valueId, Kind valueKind);
void SetEntitySharedDataBoolean(Id id, Kind kind, Hash key, Bool value);
void SetEntitySharedDataString(Id id, Kind kind, Hash key, const char* text);
void SetEntitySharedDataObject(Id id, Kind kind, Hash key, const char* json);
void SetEntitySharedDataBinBuffer(Id id, Kind kind, Hash key, const void* data, std::int32_t length);
// The first cell of the main list; consumes the list.
void SetEntitySharedData(Id id, Kind kind, Hash key);
// Copies of the first `count` cells under the `count` keys; consumes the list.
void SetEntityMultipleSharedData(Id id, Kind kind, std::int32_t count, const Hash* keys);
const Cell* GetEntitySharedData(Id id, Kind kind, Hash key);
bool HasEntitySharedData(Id id, Kind kind, Hash key);

// --- a player's own variables (seen by that player only) ---
const Cell* GetPlayerOwnSharedData(Id player, Hash key);
void SetPlayerOwnSharedData(Id player, Hash key);
void SetPlayerOwnMultipleSharedData(Id player, std::int32_t count, const Hash* keys);
bool HasPlayerOwnSharedData(Id player, Hash key);

// --- client events and native invocation with the main list (each consumes it) ---
void TriggerClientEventForAll(Hash event);
void TriggerClientEventInDimension(std::uint32_t dimension, Hash event);
void TriggerClientEventInRange(std::uint32_t dimension, Hash event, float x, float y, float z, float range);
void TriggerClientEvent(Id player, Hash event, Bool reliable);
void TriggerClientEventToStreamed(Id player, Bool includeSelf, Hash event, Bool reliable);
void TriggerClientEventForPlayers(const std::uint16_t* players, std::int32_t count, Hash event, Bool reliable);
void InvokeNativeToAll(Hash native);
void InvokeNativeToPlayersInDimension(std::uint32_t dimension, Hash native);
void InvokeNativeToPlayersInRange(std::uint32_t dimension, Hash native, float x, float y, float z, float range);
void InvokeNativeForPlayer(Id player, Hash native);
void InvokeNativeForPlayers(const std::uint16_t* players, std::int32_t count, Hash native);

// --- remote procedures (a hash with all 64 bits set means any procedure) ---
std::uint32_t TriggerClientProcedure(Id player, Hash procedure);
void ReplyRpc(Id player, std::uint32_t callId);
void RejectRpc(Id player, std::uint32_t callId);
bool HasPendingRpc(Id player, Hash procedure);
void CancelPendingRpc(Id player, Hash procedure);

// --- thread-safe client events from a thread list (any thread) ---
void TriggerClientEventForAll_TS(const Cell* cells, std::int32_t count, Hash event);
void TriggerClientEventForPlayers_TS(const Cell* cells, std::int32_t count, const std::uint16_t* players,
                                     std::int32_t playerCount, Hash event);
void TriggerClientEvent_TS(const Cell* cells, std::int32_t count, Id player, Hash event);

// --- players: state and actions (a missing player gives the zero result) ---
bool IsPlayerConnected(Id player);
bool IsPlayerReloading(Id player);
bool IsPlayerOnLadder(Id player);
bool IsPlayerAiming(Id player);
bool IsPlayerInCover(Id player);
bool IsPlayerInVehicle(Id player);
const Vector* GetPlayerAimingAt(Id player);
float GetPlayerHealth(Id player);
void SetPlayerHealth(Id player, float health);
float GetPlayerArmour(Id player);
void SetPlayerArmour(Id player, float armour);
float GetPlayerHeading(Id player);
void SetPlayerHeading(Id player, float heading);
std::uint32_t GetPlayerPing(Id player);
float GetPlayerPacketLoss(Id player);
void SpawnPlayer(Id player, float x, float y, float z, float heading);
void ClearPlayerTasks(Id player);
void PlayPlayerAnimation(Id player, const char* dictionary, const char* name, std::int32_t flags, float speed);
void PlayPlayerScenario(Id player, const char* scenario);
void SendChatMessage(Id player, const char* text);
void SendNotification(Id player, const char* text);
void EvalPlayer(Id player, const char* code);
// The reason pointer is handed on as it is (null keeps the stored reason).
void KickPlayer(Id player, const char* reason);
void KickPlayerSilent(Id player, const char* reason);
void BanPlayer(Id player, const char* reason);
void RemoveObject(Id player, std::uint32_t model, float x, float y, float z, float radius);
void EnablePlayerVoiceTo(Id player, Id target);
void DisablePlayerVoiceTo(Id player, Id target);
bool IsOutgoingPlayerSyncDisabled(Id player);
// Disabling the sync also stops the player from asking for entity control.
void SetOutgoingPlayerSyncDisabled(Id player, Bool disabled);
// Players and vehicles by the stream tables; other kinds within 300 units.
bool DoesEntityExistForPlayer(Id player, Id entity, Kind kind);

// --- players: vehicle seat ---
std::uint16_t GetPlayerVehicleId(Id player);  // 0xFFFF: none, or no player
std::uint8_t GetPlayerVehicleSeat(Id player); // 255 on foot, 0 for no player
void PutPlayerIntoVehicle(Id player, Id vehicle, Byte seat);
void RemovePlayerFromVehicle(Id player);

// --- players: appearance (records as zavo's packed clothing, prop, head blend and overlay records) ---
void SetPlayerClothes(Id player, Byte component, Word drawable, Byte texture);
std::uint32_t GetPlayerClothes(Id player, Byte component);
void SetPlayerMultipleClothes(Id player, std::int32_t count, const std::int32_t* components,
                              const std::int32_t* drawables, const std::int32_t* textures);
void SetPlayerAccessory(Id player, Byte prop, Byte drawable, Byte texture);
std::uint16_t GetPlayerAccessory(Id player, Byte prop);
void SetPlayerHairColor(Id player, Byte color, Byte highlightColor);
std::uint8_t GetPlayerHairColor(Id player);
std::uint8_t GetPlayerHairHighlightColor(Id player);
void SetPlayerEyeColor(Id player, Byte color);
std::uint8_t GetPlayerEyeColor(Id player);
void SetPlayerHeadBlend(Id player, Byte shapeFirst, Byte shapeSecond, Byte shapeThird, Byte skinFirst,
                        Byte skinSecond, Byte skinThird, float shapeMix, float skinMix, float thirdMix);
void UpdatePlayerHeadBlend(Id player, float shapeMix, float skinMix, float thirdMix);
const zavo::headBlend_t* GetPlayerHeadBlend(Id player);
void SetPlayerFaceFeature(Id player, Byte index, float value);
float GetPlayerFaceFeature(Id player, Byte index);
void SetPlayerHeadOverlay(Id player, Byte overlay, Byte value, Byte color, Byte secondaryColor, float opacity);
// One process-wide copy, overwritten by the next call.
const zavo::headOverlay_t* GetPlayerHeadOverlay(Id player, Byte overlay);
void SetPlayerHeadBlendPaletteColor(Id player, std::uint32_t index, std::uint32_t color);
std::uint32_t GetPlayerHeadBlendPaletteColor(Id player, std::uint32_t index);
void RemovePlayerHeadBlendPaletteColor(Id player, std::uint32_t index);
void SetPlayerDecoration(Id player, std::uint32_t collection, std::uint32_t overlay);
void RemovePlayerDecoration(Id player, std::uint32_t collection, std::uint32_t overlay);
bool DoesPlayerHaveDecoration(Id player, std::uint32_t collection, std::uint32_t overlay);
void ClearPlayerDecorations(Id player);
void SetPlayerDecorations(Id player, std::int32_t count, const std::uint32_t* collections,
                          const std::uint32_t* overlays);
void SetPlayerCustomization(Id player, Bool male, Byte shapeFirst, Byte shapeSecond, Byte shapeThird,
                            Byte skinFirst, Byte skinSecond, Byte skinThird, Byte eyeColor, Byte hairColor,
                            Byte highlightColor, const float* faceFeatures, std::int32_t overlayCount,
                            const std::int32_t* overlays, const std::uint8_t* values, const float* opacities,
                            const std::uint8_t* colors, const std::uint8_t* secondaryColors,
                            std::int32_t decorationCount, const std::uint32_t* collections,
                            const std::uint32_t* decorationOverlays, float shapeMix, float skinMix, float thirdMix);

// --- players: weapons ---
void GivePlayerWeapon(Id player, std::uint32_t weapon, Word ammo);
void RemovePlayerWeapon(Id player, std::uint32_t weapon);
void RemoveAllPlayerWeapons(Id player);
void SetPlayerCurrentWeapon(Id player, std::uint32_t weapon);
std::uint32_t GetPlayerCurrentWeapon(Id player);
void SetPlayerCurrentWeaponAmmo(Id player, Word ammo);
std::uint16_t GetPlayerCurrentWeaponAmmo(Id player);
void SetPlayerWeaponAmmo(Id player, std::uint32_t weapon, Word ammo);
std::uint16_t GetPlayerWeaponAmmo(Id player, std::uint32_t weapon);

// --- players: identity (texts point into the player, or at the empty text) ---
const char* GetPlayerName(Id player);
void SetPlayerName(Id player, const char* name);
const char* GetPlayerSerial(Id player);
const char* GetPlayerSocialClub(Id player);
std::uint64_t GetPlayerSocialClubId(Id player);
// One process-wide buffer, overwritten by the next call.
const char* GetPlayerIp(Id player);
std::uint8_t GetPlayerGameType(Id player);

// --- vehicles and peds (primary flag: non-zero names the first of a colour or paint pair) ---
// The number plate is copied; the colours are set once the vehicle exists.
std::uint16_t CreateVehicle(std::uint32_t model, const char* numberPlate, Byte alpha, std::uint32_t unused,
                            Byte primaryColor, Byte secondaryColor, Bool locked, Bool engineOn,
                            std::uint32_t dimension, float x, float y, float z, float heading);
std::uint16_t CreatePed(std::uint32_t model, Bool flag1, Bool flag2, Bool flag3, Bool flag4, std::uint32_t dimension,
                        float x, float y, float z, float heading);
void RepairVehicle(Id vehicle);
void SpawnVehicle(Id vehicle, float x, float y, float z, float heading);
void SetVehicleNumberPlate(Id vehicle, const char* plate);
const char* GetVehicleNumberPlate(Id vehicle);
void SetVehicleLocked(Id vehicle, Bool locked);
bool GetVehicleLocked(Id vehicle);
void SetVehicleCustomTires(Id vehicle, Bool on);
bool GetVehicleCustomTires(Id vehicle);
void SetVehicleSpecialLightStatus(Id vehicle, Bool on);
bool GetVehicleSpecialLightStatus(Id vehicle);
void SetVehicleSirenState(Id vehicle, Bool on);
bool GetVehicleSirenState(Id vehicle);
void SetVehicleEngineStatus(Id vehicle, Bool on);
bool GetVehicleEngineStatus(Id vehicle);
void SetVehicleNeonState(Id vehicle, Bool on);
bool GetVehicleNeonState(Id vehicle);
void SetVehicleNeonColor(Id vehicle, std::uint32_t color);  // red bits 0-7, green 8-15, blue 16-23
std::uint32_t GetVehicleNeonColor(Id vehicle);
void SetVehicleExtra(Id vehicle, Byte extra, Bool on);
bool GetVehicleExtra(Id vehicle, Byte extra);
float GetVehicleEngineHealth(Id vehicle);
float GetVehicleBodyHealth(Id vehicle);
void SetVehicleEngineHealth(Id vehicle);  // accepted, changes nothing
void SetVehicleBodyHealth(Id vehicle);    // accepted, changes nothing
std::uint16_t GetVehicleTrailer(Id vehicle);      // 0xFFFF: none
std::uint16_t GetVehicleTraileredBy(Id vehicle);  // 0xFFFF: none
// A player's identifier, a ped's plus 100000, -1 for an empty seat.
std::int32_t GetVehiclePassengerAtSeat(Id vehicle, Byte seat);
void SetVehicleColor(Id vehicle, Bool primary, Byte color);
std::uint8_t GetVehicleColor(Id vehicle, Bool primary);
void SetVehicleCustomColor(Id vehicle, Bool primary, std::uint32_t color);
std::uint32_t GetVehicleCustomColor(Id vehicle, Bool primary);
void SetVehiclePaint(Id vehicle, Bool primary, std::uint32_t paint);
std::uint32_t GetVehiclePaint(Id vehicle, Bool primary);  // colour in bits 24-31, paint in 16-23
// Types 50-57: livery, wheel colour, wheel type, plate type, pearlescent,
// window tint, dashboard, trim; any other type the mod of its low 8 bits.
void SetVehicleMod(Id vehicle, std::int32_t type, Byte value);
std::uint8_t GetVehicleMod(Id vehicle, std::int32_t type);
std::uint16_t GetVehicleController(Id vehicle);  // 0xFFFF: none
void SetVehicleController(Id vehicle, Id player);
std::uint16_t GetPedController(Id ped);  // 0xFFFF: none
void SetPedController(Id ped, Id player);

// --- batches, broadcast and resources ---
void StartBatch();
void EndBatch();
void BroadcastMessage(const char* text);
void ReloadPlayerResources(Bool notify);

}  // namespace bridge::natives
