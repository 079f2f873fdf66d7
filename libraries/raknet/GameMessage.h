#pragma once
// Game messages travel as transport packets that begin with a three-byte
// header: ID_GAME_MESSAGE (0xD2) and a 16-bit identifier, low byte first. The
// payload follows at byte 3, bit-packed. The transport's own identifiers all
// lie below ID_USER_PACKET_ENUM, so it hands these packets on unchanged.
//
// Server-to-client and client-to-server identifiers are separate enums: the
// two directions reuse the same numbers for different messages.

#include <cstdint>

namespace qor {

inline constexpr std::uint8_t ID_GAME_MESSAGE = 0xD2;
inline constexpr unsigned kGameMessageHeaderBytes = 3;

// Messages the server sends to clients. A "Compressed" identifier carries the
// message one below it, compressed, behind the same header.
enum class GameMessageId : std::uint16_t {
  Eval = 0,
  PlayerLeft = 1,
  PlayerJoined = 2,
  JoinSnapshotHeader = 3,
  PlayerListChanges = 4,
  PlayersSnapshot = 5,
  VehiclesSnapshot = 6,
  BlipsSnapshot = 7,
  ObjectsSnapshot = 8,
  PickupsSnapshot = 9,
  MarkersSnapshot = 10,
  CheckpointsSnapshot = 11,
  ColshapesSnapshot = 12,
  TextLabelsSnapshot = 13,
  PedsSnapshot = 14,
  DummyEntitiesSnapshot = 15,
  OutputChatBox = 16,
  SetEntityModel = 18,
  StreamUpdate = 19,
  SpawnPlayer = 21,
  GiveWeapon = 23,
  SetWeaponAmmo = 24,
  SetCurrentWeapon = 25,
  RemoveWeapon = 26,
  SetWeather = 27,
  RequestIpl = 28,
  RemoveIpl = 29,
  RemoveObject = 30,
  SetTime = 31,
  CreateVehicle = 32,
  CreateVehicleInRange = 33,
  SetEntityPosition = 34,
  TriggerClientEvent = 35,
  TriggerClientEventCompressed = 36,
  SetClothes = 37,
  SetProp = 38,
  PutIntoVehicle = 39,
  RepairVehicle = 40,
  CreateObject = 41,
  CreateBlip = 42,
  Notify = 43,
  SetEntityRotation = 44,
  SetEntityAlpha = 45,
  RemoveFromVehicle = 46,
  InvokeNative = 47,
  CreatePickup = 48,
  DestroyEntity = 49,
  SetHealth = 50,
  SetArmour = 51,
  SetEntityDimension = 52,
  SetEntitySharedData = 54,
  ConnectionAccepted = 55,
  ExplodeVehicle = 57,
  SpawnVehicle = 58,
  SetPlayerName = 59,
  CreateCheckpoint = 60,
  CreateTextLabel = 61,
  SetTextLabelText = 62,
  SetTextLabelLos = 63,
  SetTextLabelFont = 64,
  SetTextLabelDrawDistance = 65,
  SetTextLabelColor = 66,
  CreateMarker = 67,
  SetVehicleLocked = 68,
  SetVehicleNumberPlate = 69,
  SetVehicleColor = 70,
  SetEyeColor = 71,
  SetHairColor = 72,
  SetHeadBlend = 73,
  SetFaceFeature = 74,
  SetHeadOverlay = 75,
  SetDecoration = 76,
  RemoveDecoration = 77,
  UpdateHeadBlend = 79,
  SetHeadBlendPaletteColor = 80,
  RemoveHeadBlendPaletteColor = 81,
  SetCustomization = 82,
  SetVehicleNeonEnabled = 83,
  SetVehicleNeonColor = 84,
  SetVehicleStateFlags = 85,
  SetVehicleMod = 86,
  SetVehicleExtra = 87,
  SetVehicleEngineHealth = 88,
  SetVehicleBodyHealth = 89,
  SetVehicleCustomTires = 90,
  SetBlipColor = 91,
  RouteBlip = 92,
  UnrouteBlip = 93,
  SetBlipAlpha = 94,
  SetBlipName = 95,
  SetBlipScale = 96,
  SetBlipShortRange = 97,
  SetBlipRotation = 98,
  SetBlipDrawDistance = 99,
  PlayAnimation = 100,
  PlayScenario = 101,
  StopAnimation = 102,
  SetEntityVisibility = 103,
  SetEntityColor = 104,
  SetEntityDirection = 105,
  SetCheckpointRadius = 106,
  SetMarkerScale = 107,
  CreateColshape = 109,
  PeerRelay = 113,
  CallProcedure = 114,
  CallProcedureCompressed = 115,
  ProcedureResult = 116,
  ProcedureResultCompressed = 117,
  CreateDummyEntity = 119,
  SetDummyEntityType = 120,
  SetEntityController = 121,
  CreatePed = 124,
  ResourcesUpdated = 127,
  CreateVehicleWithData = 129,
  CreateVehicleWithDataInRange = 130,
};

// Messages clients send to the server.
enum class ClientMessageId : std::uint16_t {
  ConnectionRequest = 3,
  Ready = 5,
  ChatMessage = 16,
  Command = 17,
  Quit = 20,
  Spawned = 21,
  Death = 22,
  RemoteEvent = 35,
  Join = 56,
  VehicleDestroyed = 57,
  CheckpointEvent = 108,
  ColshapeEvent = 111,
  SetPairFlag = 112,
  PeerRelay = 113,
  CallProcedure = 114,
  ProcedureResult = 116,
  PlayerByteReport = 118,
  EntityControl = 122,
};

// The 32-bit value a sender stores through a stream's data pointer to write
// the header itself (the fourth byte is overwritten by what follows).
constexpr std::uint32_t GameMessageHeaderValue(std::uint16_t id) {
  return static_cast<std::uint32_t>(id) * 256u + ID_GAME_MESSAGE;
}
constexpr std::uint32_t GameMessageHeaderValue(GameMessageId id) {
  return GameMessageHeaderValue(static_cast<std::uint16_t>(id));
}

}  // namespace qor
