#pragma once
// The names of the server's own script events and the reserved set: names
// that only the server (and scripts, through `call`) may raise, never a
// client's remote event.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "server/common/NameHash.h"

namespace js {

// The internal events through which the answers of the server's procedure
// calls to clients reach the bootstrap script (bin/bt.js uses the same texts).
inline constexpr std::string_view kProcedureResultEvent = "__procedureResult";
inline constexpr std::string_view kProcedureFailureEvent = "__procedureFailure";

inline constexpr std::array<std::string_view, 34> kReservedEventNames = {
    "entityCreated", "entityDestroyed", "entityModelChange",
    "incomingConnection", "serverShutdown",
    "playerJoin", "playerReady", "playerQuit", "playerChat", "playerCommand", "playerDeath", "playerSpawn",
    "playerDamage", "playerWeaponChange", "playerStreamIn", "playerStreamOut", "playerEnterColshape",
    "playerExitColshape", "playerEnterCheckpoint", "playerExitCheckpoint", "playerStartEnterVehicle",
    "playerEnterVehicle", "playerStartExitVehicle", "playerExitVehicle", "playerCreateWaypoint",
    "playerReachWaypoint",
    "vehicleDeath", "vehicleDamage", "vehicleSirenToggle", "vehicleHornToggle", "vehicleAttached",
    "trailerAttached",
    kProcedureResultEvent, kProcedureFailureEvent,
};

// The name hashes of the reserved names, sorted, made at compile time.
inline constexpr std::array<std::uint64_t, kReservedEventNames.size()> kReservedEventHashes = [] {
  std::array<std::uint64_t, kReservedEventNames.size()> hashes{};
  for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = qor::NameHash(kReservedEventNames[i]);
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}();

constexpr bool IsReservedEvent(std::uint64_t hash) {
  return std::binary_search(kReservedEventHashes.begin(), kReservedEventHashes.end(), hash);
}

}  // namespace js
