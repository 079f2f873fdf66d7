#pragma once
// The entry points into managed code: 35 static methods of the bootstrapper's
// Bootstrapper.EventInternalClass, bound by name once the runtime runs. Every
// call into managed code goes through this table, and never through a slot
// that could not be bound (a failed start leaves them all empty).

#include <cstddef>
#include <cstdint>

#include "zavo/Arguments.h"

namespace bridge {

enum Slot : std::size_t {
  kInitializeAPI = 0,
  kOnEntityCreated,
  kOnEntityDestroyed,
  kOnEntityModelChange,
  kOnIncomingConnection,
  kOnPlayerJoin,
  kOnPlayerReady,
  kOnPlayerQuit,
  kOnPlayerCommand,
  kOnPlayerChat,
  kOnPlayerStartEnterVehicle,
  kOnPlayerEnterVehicle,
  kOnPlayerStartExitVehicle,
  kOnPlayerExitVehicle,
  kOnPlayerDeath,
  kOnPlayerSpawn,
  kOnPlayerDamage,
  kOnPlayerWeaponChange,
  kOnPlayerRemoteEvent,
  kOnLocalEvent,
  kOnVehicleDeath,
  kOnVehicleSirenToggle,
  kOnVehicleHornToggle,
  kOnTrailerAttached,
  kOnVehicleDamage,
  kOnPlayerEnterColshape,
  kOnPlayerExitColshape,
  kOnPlayerEnterCheckpoint,
  kOnPlayerExitCheckpoint,
  kOnReceiveRpc,
  kOnResolveRpc,
  kOnRejectRpc,
  kOnThreadingException,
  kTick,
  kUnload,
  kDelegateCount
};

// Null while unbound. Written on the main thread during start-up only; read
// afterwards from the main thread and, for the threading callback, from any.
extern void* delegates[kDelegateCount];

// The managed methods' native signatures (C calling convention; an 8- or
// 16-bit value in the low bits of its argument).
namespace managed {
using Cells = const zavo::arg_t*;
using InitializeAPI = void (*)(std::uint64_t count, const std::uint64_t* hashes, const void* const* entries);
using EntityEvent = void (*)(std::uint8_t kind, std::uint16_t id);
using EntityModelChange = void (*)(std::uint8_t kind, std::uint16_t id, std::uint32_t oldModel);
using IncomingConnection = std::int32_t (*)(const char* address, std::uint32_t addressLength, const char* serial,
                                            std::uint32_t serialLength, const char* name, std::uint32_t nameLength,
                                            std::uint64_t socialClubId, std::uint8_t platform);
using PlayerEvent = void (*)(std::uint16_t player);
using PlayerQuit = void (*)(std::uint16_t player, std::uint8_t exitType, const char* reason);
using PlayerText = void (*)(std::uint16_t player, const char16_t* text, std::uint32_t length);
using PlayerSeat = void (*)(std::uint16_t player, std::uint16_t vehicle, std::uint8_t seat);
using PlayerPair = void (*)(std::uint16_t player, std::uint16_t other);
using Death = void (*)(std::uint16_t id, std::uint32_t reason, std::uint16_t killer);
using Damage = void (*)(std::uint16_t id, float first, float second);
using WeaponChange = void (*)(std::uint16_t player, std::uint32_t oldWeapon, std::uint32_t newWeapon);
using RemoteEvent = void (*)(std::uint16_t player, std::uint64_t hash, std::uint32_t count, Cells cells);
using LocalEvent = std::uint8_t (*)(std::uint64_t hash, std::uint64_t count, Cells cells);
using VehicleToggle = void (*)(std::uint16_t vehicle, std::uint8_t state);
using TrailerAttached = void (*)(std::uint16_t vehicle, std::uint16_t trailer);
using Rpc = void (*)(std::uint16_t player, std::uint64_t value, std::int32_t callId, std::uint32_t count, Cells cells);
using RejectRpc = void (*)(std::uint16_t player, std::uint64_t value, std::int32_t callId, std::uint8_t reason);
using Notice = void (*)();
}  // namespace managed

// The slot's entry point as the function type of its method; null when unbound.
template <class Fn>
Fn Delegate(Slot slot) noexcept {
  return reinterpret_cast<Fn>(delegates[slot]);
}

// Asks the runtime for the entry point of every method (statuses are not
// looked at: a method that cannot be bound leaves its slot empty), then hands
// the native table over (RegisterNatives).
void BindDelegates(void* host_handle, std::uint32_t domain_id);

// Stores an entry point into a slot (slots past the table are ignored).
void SetDelegate(std::uint32_t slot, void* entry);

// Empties every slot.
void ClearDelegates() noexcept;

// Tells the managed side, on the calling thread, that a native was called from
// a thread other than the main thread (only with C# scripting enabled and the
// callback bound).
void RaiseThreadingException();

}  // namespace bridge
