// Natives of a connected player: his state and actions, his vehicle seat, his
// weapons and his identity texts. Each looks the player up by identifier;
// a missing player gives the zero result and nothing changes.

#include <algorithm>
#include <array>
#include <cstring>

#include "server/ScriptingSharp/ArgumentCells.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace bridge::natives {

namespace {

using qor::Player;

// Squared distance below which an entity that has no stream table counts as
// existing for a player: 300 units.
constexpr float kPresenceRangeSquared = 300.0f * 300.0f;

// Stays squared to spare the square root, so it may only be compared with a squared limit. An
// offset of (200, 200, 0) gives 80000, which is below the 90000 of kPresenceRangeSquared.
float DistanceSquared(const Vector& a, const Vector& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The dotted IPv4 text of the last GetPlayerIp: at most 15 characters.
std::array<char, 16> addressBuffer{};

}  // namespace

// --- state and actions ---

bool IsPlayerConnected(Id id) {
  // The lambda ignores its argument: being called at all means the player was found, and the
  // fallback false answers the other case.
  return WithKind<Player>("IsPlayerConnected", id, false, [](Player&) { return true; });
}

bool IsPlayerReloading(Id id) {
  return WithKind<Player>("IsPlayerReloading", id, false, [](Player& p) { return p.IsReloading(); });
}

bool IsPlayerOnLadder(Id id) {
  return WithKind<Player>("IsPlayerOnLadder", id, false, [](Player& p) { return p.IsOnLadder(); });
}

bool IsPlayerAiming(Id id) {
  return WithKind<Player>("IsPlayerAiming", id, false, [](Player& p) { return p.IsAiming(); });
}

bool IsPlayerInCover(Id id) {
  return WithKind<Player>("IsPlayerInCover", id, false, [](Player& p) { return p.IsInCover(); });
}

bool IsPlayerInVehicle(Id id) {
  return WithKind<Player>("IsPlayerInVehicle", id, false, [](Player& p) { return p.GetVehicle() != nullptr; });
}

const Vector* GetPlayerAimingAt(Id id) {
  // No copy is made: the caller gets the address of the vector that GetAimingAt refers to and
  // should read it at once.
  return WithKind<Player>("GetPlayerAimingAt", id, ZeroVector(), [](Player& p) { return &p.GetAimingAt(); });
}

float GetPlayerHealth(Id id) {
  return WithKind<Player>("GetPlayerHealth", id, 0.0f, [](Player& p) { return p.GetHealth(); });
}

void SetPlayerHealth(Id id, float health) {
  WithKind<Player>("SetPlayerHealth", id, [&](Player& p) { p.SetHealth(health); });
}

float GetPlayerArmour(Id id) {
  return WithKind<Player>("GetPlayerArmour", id, 0.0f, [](Player& p) { return p.GetArmour(); });
}

void SetPlayerArmour(Id id, float armour) {
  WithKind<Player>("SetPlayerArmour", id, [&](Player& p) { p.SetArmour(armour); });
}

float GetPlayerHeading(Id id) {
  return WithKind<Player>("GetPlayerHeading", id, 0.0f, [](Player& p) { return p.GetHeading(); });
}

void SetPlayerHeading(Id id, float heading) {
  WithKind<Player>("SetPlayerHeading", id, [&](Player& p) { p.SetHeading(heading); });
}

std::uint32_t GetPlayerPing(Id id) {
  return WithKind<Player>("GetPlayerPing", id, std::uint32_t{0},
                    [](Player& p) { return static_cast<std::uint32_t>(p.GetPing()); });
}

float GetPlayerPacketLoss(Id id) {
  return WithKind<Player>("GetPlayerPacketLoss", id, 0.0f, [](Player& p) { return p.GetPacketLoss(); });
}

void SpawnPlayer(Id id, float x, float y, float z, float heading) {
  WithKind<Player>("SpawnPlayer", id, [&](Player& p) { p.Spawn(Vector{x, y, z}, heading); });
}

void ClearPlayerTasks(Id id) {
  // Clearing the tasks comes down to stopping the animation; no other call is made.
  WithKind<Player>("ClearPlayerTasks", id, [](Player& p) { p.StopAnimation(); });
}

void PlayPlayerAnimation(Id id, const char* dictionary, const char* name, std::int32_t flags, float speed) {
  // The native takes flags before speed, PlayAnimation takes speed before flags. An int and a
  // float convert into each other silently, so a swap here would still compile.
  WithKind<Player>("PlayPlayerAnimation", id,
             [&](Player& p) { p.PlayAnimation(TextOrEmpty(dictionary), TextOrEmpty(name), speed, flags); });
}

void PlayPlayerScenario(Id id, const char* scenario) {
  WithKind<Player>("PlayPlayerScenario", id, [&](Player& p) { p.PlayScenario(TextOrEmpty(scenario)); });
}

void SendChatMessage(Id id, const char* text) {
  WithKind<Player>("SendChatMessage", id, [&](Player& p) { p.OutputChatBox(TextOrEmpty(text)); });
}

void SendNotification(Id id, const char* text) {
  WithKind<Player>("SendNotification", id, [&](Player& p) { p.Notify(TextOrEmpty(text)); });
}

void EvalPlayer(Id id, const char* code) {
  WithKind<Player>("EvalPlayer", id, [&](Player& p) { p.Eval(TextOrEmpty(code)); });
}

void KickPlayer(Id id, const char* reason) {
  // The reason is handed on as it came, null included, and not through TextOrEmpty as the chat and
  // notification texts are. KickPlayerSilent and BanPlayer do the same.
  WithKind<Player>("KickPlayer", id, [&](Player& p) { p.Kick(reason); });
}

void KickPlayerSilent(Id id, const char* reason) {
  WithKind<Player>("KickPlayerSilent", id, [&](Player& p) { p.KickSilent(reason); });
}

void BanPlayer(Id id, const char* reason) {
  WithKind<Player>("BanPlayer", id, [&](Player& p) { p.Ban(reason); });
}

void RemoveObject(Id id, std::uint32_t model, float x, float y, float z, float radius) {
  WithKind<Player>("RemoveObject", id, [&](Player& p) { p.RemoveObject(model, Vector{x, y, z}, radius); });
}

void EnablePlayerVoiceTo(Id id, Id target) {
  WithKind<Player>("EnablePlayerVoiceTo", id, [&](Player& p) {
    // WithKind has looked up only the speaker. The listener needs a lookup of his own, and the
    // thread check comes before it.
    CheckMainThread("EnablePlayerVoiceTo");
    // A missing listener means nothing happens. Only the direction from id to target is asked for;
    // the way back takes a second call with the two swapped.
    if (Player* listener = Find<Player>(target)) p.EnableVoiceTo(listener);
  });
}

void DisablePlayerVoiceTo(Id id, Id target) {
  WithKind<Player>("DisablePlayerVoiceTo", id, [&](Player& p) {
    CheckMainThread("DisablePlayerVoiceTo");
    // The mirror of EnablePlayerVoiceTo: the same two lookups, and again only the direction from
    // id to target.
    if (Player* listener = Find<Player>(target)) p.DisableVoiceTo(listener);
  });
}

bool IsOutgoingPlayerSyncDisabled(Id id) {
  return WithKind<Player>("IsOutgoingPlayerSyncDisabled", id, false,
                    [](Player& p) { return p.IsOutgoingSyncDisabled(); });
}

void SetOutgoingPlayerSyncDisabled(Id id, Bool disabled) {
  WithKind<Player>("SetOutgoingPlayerSyncDisabled", id, [&](Player& p) {
    p.SetOutgoingSyncDisabled(ToBool(disabled));
    // A new player has his sync on and may ask for control; a player whose
    // sync is off must not drive others' vehicles or peds.
    p.SetCanRequestEntityControl(!ToBool(disabled));
  });
}

// Existence is judged in one of three ways, by kind: the vehicle is asked whether it is streamed
// to this player, this player is asked about another player, and for other kinds the distance
// decides. An entity that can't be found doesn't exist for anyone.
bool DoesEntityExistForPlayer(Id id, Id entityId, Kind kind) {
  return WithKind<Player>("DoesEntityExistForPlayer", id, false, [&](Player& p) {
    CheckMainThread("DoesEntityExistForPlayer");
    qor::Entity* entity = FindEntity(entityId, kind);
    if (entity == nullptr) return false;
    // The downcasts below rely on FindEntity returning an entity of the kind it was asked for, so
    // the switch must use that same kind.
    switch (static_cast<qor::entity_t>(ToByte(kind))) {
      case qor::entity_t::Vehicle:
        // The question goes to the vehicle with the player as argument; in the player case below
        // it goes the other way round, to the player who is looking.
        return static_cast<qor::Vehicle*>(entity)->IsStreamed(&p);
      case qor::entity_t::Player:
        return p.IsStreamed(static_cast<Player*>(entity));
      default:
        // The distance counts height too, and the limit itself is outside: an offset of (180, 240,
        // 0) gives exactly 90000 and so false.
        return DistanceSquared(p.GetEffectivePosition(), entity->GetPosition()) < kPresenceRangeSquared;
    }
  });
}

// --- vehicle seat ---

std::uint16_t GetPlayerVehicleId(Id id) {
  // 0xFFFF means no vehicle, both for a missing player and for one on foot. The return type is
  // spelled out because the conditional below mixes a 16-bit id with an int literal and would
  // otherwise yield int.
  return WithKind<Player>("GetPlayerVehicleId", id, std::uint16_t{0xFFFF}, [](Player& p) -> std::uint16_t {
    const zavo::IVehicle* vehicle = p.GetVehicle();
    return vehicle != nullptr ? vehicle->GetId() : 0xFFFF;
  });
}

std::uint8_t GetPlayerVehicleSeat(Id id) {
  // A missing player also gives 0, so a 0 alone doesn't prove that someone sits in seat 0;
  // GetPlayerVehicleId tells the cases apart.
  return WithKind<Player>("GetPlayerVehicleSeat", id, std::uint8_t{0}, [](Player& p) { return p.GetSeat(); });
}

void PutPlayerIntoVehicle(Id id, Id vehicleId, Byte seat) {
  WithKind<Player>("PutPlayerIntoVehicle", id, [&](Player& p) {
    CheckMainThread("PutPlayerIntoVehicle");
    // Both lookups must succeed: with an unknown vehicle the player stays where he is.
    if (qor::Vehicle* vehicle = Find<qor::Vehicle>(vehicleId)) p.PutIntoVehicle(vehicle, ToByte(seat));
  });
}

void RemovePlayerFromVehicle(Id id) {
  WithKind<Player>("RemovePlayerFromVehicle", id, [](Player& p) { p.RemoveFromVehicle(); });
}

// --- weapons ---

void GivePlayerWeapon(Id id, std::uint32_t weapon, Word ammo) {
  // The weapon keeps its full 32 bits, while the ammo is narrowed by ToWord, as in the other ammo
  // setters.
  WithKind<Player>("GivePlayerWeapon", id, [&](Player& p) { p.GiveWeapon(weapon, ToWord(ammo)); });
}

void RemovePlayerWeapon(Id id, std::uint32_t weapon) {
  WithKind<Player>("RemovePlayerWeapon", id, [&](Player& p) { p.RemoveWeapon(weapon); });
}

void RemoveAllPlayerWeapons(Id id) {
  WithKind<Player>("RemoveAllPlayerWeapons", id, [](Player& p) { p.RemoveAllWeapons(); });
}

void SetPlayerCurrentWeapon(Id id, std::uint32_t weapon) {
  WithKind<Player>("SetPlayerCurrentWeapon", id, [&](Player& p) { p.SetCurrentWeapon(weapon); });
}

std::uint32_t GetPlayerCurrentWeapon(Id id) {
  // The fallback 0 is for a missing player; what a player without a weapon gives is up to
  // GetCurrentWeapon.
  return WithKind<Player>("GetPlayerCurrentWeapon", id, std::uint32_t{0}, [](Player& p) { return p.GetCurrentWeapon(); });
}

void SetPlayerCurrentWeaponAmmo(Id id, Word ammo) {
  WithKind<Player>("SetPlayerCurrentWeaponAmmo", id, [&](Player& p) { p.SetCurrentWeaponAmmo(ToWord(ammo)); });
}

std::uint16_t GetPlayerCurrentWeaponAmmo(Id id) {
  return WithKind<Player>("GetPlayerCurrentWeaponAmmo", id, std::uint16_t{0},
                    [](Player& p) { return p.GetCurrentWeaponAmmo(); });
}

void SetPlayerWeaponAmmo(Id id, std::uint32_t weapon, Word ammo) {
  WithKind<Player>("SetPlayerWeaponAmmo", id, [&](Player& p) { p.SetWeaponAmmo(weapon, ToWord(ammo)); });
}

std::uint16_t GetPlayerWeaponAmmo(Id id, std::uint32_t weapon) {
  return WithKind<Player>("GetPlayerWeaponAmmo", id, std::uint16_t{0},
                    [&](Player& p) { return p.GetWeaponAmmo(weapon); });
}

// --- identity ---

const char* GetPlayerName(Id id) {
  // Hands out the characters behind GetName without a copy, as the serial and social club natives
  // do with theirs. The caller should copy them before the name can change or the player can
  // leave.
  return WithKind<Player>("GetPlayerName", id, EmptyText(), [](Player& p) { return p.GetName().c_str(); });
}

void SetPlayerName(Id id, const char* name) {
  WithKind<Player>("SetPlayerName", id, [&](Player& p) { p.SetName(TextOrEmpty(name)); });
}

const char* GetPlayerSerial(Id id) {
  return WithKind<Player>("GetPlayerSerial", id, EmptyText(), [](Player& p) { return p.GetSerial().c_str(); });
}

const char* GetPlayerSocialClub(Id id) {
  return WithKind<Player>("GetPlayerSocialClub", id, EmptyText(),
                    [](Player& p) { return p.GetSocialClubName().c_str(); });
}

std::uint64_t GetPlayerSocialClubId(Id id) {
  return WithKind<Player>("GetPlayerSocialClubId", id, std::uint64_t{0}, [](Player& p) { return p.GetSocialClubId(); });
}

const char* GetPlayerIp(Id id) {
  return WithKind<Player>("GetPlayerIp", id, EmptyText(), [](Player& p) -> const char* {
    // This string is local and ends with the lambda, so its own characters can't be returned; they
    // are copied into the shared buffer. The next successful call overwrites them, whichever
    // player it is for.
    const std::string text = p.GetIp();
    // One place is kept for the terminator: at most 15 characters of the 16 are used, and a longer
    // text is cut.
    const std::size_t length = std::min(text.size(), addressBuffer.size() - 1);
    std::memcpy(addressBuffer.data(), text.data(), length);
    // memcpy copies no terminator. Without this one, a text of 8 characters written after one of
    // 15 would still show the older tail from index 8 on.
    addressBuffer[length] = '\0';
    return addressBuffer.data();
  });
}

std::uint8_t GetPlayerGameType(Id id) {
  // The thread check stands outside WithKind here, ahead of the lookup, so Shielded is put around
  // both with a fallback of its own.
  return Shielded(std::uint8_t{0}, [&] {
    CheckMainThread("GetPlayerGameType");
    return WithKind<Player>("GetPlayerGameType", id, std::uint8_t{0}, [](Player& p) { return p.GetGameType(); });
  });
}

}  // namespace bridge::natives
