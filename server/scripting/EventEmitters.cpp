// The built-in events: each emitter finds its list once (by its constant
// name hash) and keeps it; an event nobody listens to makes no script value
// and opens no scope. Entities arrive as their script objects; the emitters
// make the other values. The two with a result answer false only when a
// listener returned exactly false.

#include "server/common/NameHash.h"
#include "server/scripting/EventNames.h"
#include "server/scripting/EventStore.h"
#include "server/scripting/Runtime.h"

namespace js {

namespace {

using v8::Local;
using v8::Value;
using qor::NameHash;

}  // namespace

// The hash is a template argument, so it is worked out while compiling. Kept yields the list for
// that hash and RunPass takes the arguments in the order listeners receive them. Changing the text
// changes the hash, and listeners registered under the old name are then no longer reached.
void EventStore::EmitEntityCreated(Local<Value> entity) {
  RunPass(Kept<NameHash("entityCreated")>(), CurrentIsolate(), entity);
}

void EventStore::EmitEntityModelChange(Local<Value> entity, std::uint32_t oldModel) {
  RunPass(Kept<NameHash("entityModelChange")>(), CurrentIsolate(), entity, oldModel);
}

// The cast keeps the 64 bits and reads them as signed, so an id above 2^63 - 1 turns negative:
// 18446744073709551615 is passed on as -1. The three texts are views into the caller's strings,
// which must stay alive until the pass ends.
bool EventStore::EmitIncomingConnection(std::string_view ip, std::string_view serial, std::string_view socialClubName,
                                        std::uint64_t socialClubId, Local<Value> platform) {
  return RunPass(Kept<NameHash("incomingConnection")>(), CurrentIsolate(), ip, serial, socialClubName,
                 SignedBigInt{static_cast<std::int64_t>(socialClubId)}, platform);
}

void EventStore::EmitPlayerJoin(Local<Value> player) {
  RunPass(Kept<NameHash("playerJoin")>(), CurrentIsolate(), player);
}

void EventStore::EmitPlayerQuit(Local<Value> player, Local<Value> exitType) {
  RunPass(Kept<NameHash("playerQuit")>(), CurrentIsolate(), player, exitType);
}

// Uses the same hash as the form without a reason, so both reach the same listeners, here with a
// third argument. The reason must be non-null and end in a zero, because the string_view
// constructor measures it; EventHandler::OnPlayerQuit checks for null before choosing this form.
void EventStore::EmitPlayerQuit(Local<Value> player, Local<Value> exitType, const char* reason) {
  RunPass(Kept<NameHash("playerQuit")>(), CurrentIsolate(), player, exitType, std::string_view(reason));
}

void EventStore::EmitPlayerSpawn(Local<Value> player) {
  RunPass(Kept<NameHash("playerSpawn")>(), CurrentIsolate(), player);
}

void EventStore::EmitPlayerReady(Local<Value> player) {
  RunPass(Kept<NameHash("playerReady")>(), CurrentIsolate(), player);
}

// The whole view goes out, zero characters included, unlike a command, which OnPlayerCommand cuts
// at the first zero.
void EventStore::EmitPlayerChat(Local<Value> player, std::u16string_view text) {
  RunPass(Kept<NameHash("playerChat")>(), CurrentIsolate(), player, text);
}

// The seat is signed and the widening keeps its sign, so -1 stays -1 rather than becoming 255.
void EventStore::EmitPlayerStartEnterVehicle(Local<Value> player, Local<Value> vehicle, std::int8_t seat) {
  RunPass(Kept<NameHash("playerStartEnterVehicle")>(), CurrentIsolate(), player, vehicle, std::int32_t{seat});
}

void EventStore::EmitPlayerEnterVehicle(Local<Value> player, Local<Value> vehicle, std::int8_t seat) {
  RunPass(Kept<NameHash("playerEnterVehicle")>(), CurrentIsolate(), player, vehicle, std::int32_t{seat});
}

void EventStore::EmitPlayerStartExitVehicle(Local<Value> player) {
  RunPass(Kept<NameHash("playerStartExitVehicle")>(), CurrentIsolate(), player);
}

void EventStore::EmitPlayerExitVehicle(Local<Value> player, Local<Value> vehicle) {
  RunPass(Kept<NameHash("playerExitVehicle")>(), CurrentIsolate(), player, vehicle);
}

void EventStore::EmitPlayerDeath(Local<Value> player, std::uint32_t reason, Local<Value> killer) {
  RunPass(Kept<NameHash("playerDeath")>(), CurrentIsolate(), player, reason, killer);
}

// With no killer the argument is left out, not sent as null, so a listener's third parameter reads
// undefined.
void EventStore::EmitPlayerDeath(Local<Value> player, std::uint32_t reason) {
  RunPass(Kept<NameHash("playerDeath")>(), CurrentIsolate(), player, reason);
}

void EventStore::EmitPlayerDamage(Local<Value> player, float healthLoss, float armourLoss) {
  RunPass(Kept<NameHash("playerDamage")>(), CurrentIsolate(), player, healthLoss, armourLoss);
}

void EventStore::EmitPlayerWeaponChange(Local<Value> player, std::uint32_t oldWeapon, std::uint32_t newWeapon) {
  RunPass(Kept<NameHash("playerWeaponChange")>(), CurrentIsolate(), player, oldWeapon, newWeapon);
}

void EventStore::EmitVehicleDeath(Local<Value> vehicle, std::uint32_t reason, Local<Value> killer) {
  RunPass(Kept<NameHash("vehicleDeath")>(), CurrentIsolate(), vehicle, reason, killer);
}

void EventStore::EmitVehicleDeath(Local<Value> vehicle, std::uint32_t reason) {
  RunPass(Kept<NameHash("vehicleDeath")>(), CurrentIsolate(), vehicle, reason);
}

void EventStore::EmitVehicleSirenToggle(Local<Value> vehicle, bool state) {
  RunPass(Kept<NameHash("vehicleSirenToggle")>(), CurrentIsolate(), vehicle, state);
}

void EventStore::EmitVehicleHornToggle(Local<Value> vehicle, bool state) {
  RunPass(Kept<NameHash("vehicleHornToggle")>(), CurrentIsolate(), vehicle, state);
}

// One event serves both directions, with the flag telling listeners which it was; the result goes
// back to the server through EventHandler::OnTrailerAttached.
bool EventStore::EmitVehicleAttached(Local<Value> vehicle, Local<Value> trailer, bool attached) {
  return RunPass(Kept<NameHash("vehicleAttached")>(), CurrentIsolate(), vehicle, trailer, attached);
}

void EventStore::EmitVehicleDamage(Local<Value> vehicle, float bodyHealthLoss, float engineHealthLoss) {
  RunPass(Kept<NameHash("vehicleDamage")>(), CurrentIsolate(), vehicle, bodyHealthLoss, engineHealthLoss);
}

void EventStore::EmitPlayerEnterColshape(Local<Value> player, Local<Value> colshape) {
  RunPass(Kept<NameHash("playerEnterColshape")>(), CurrentIsolate(), player, colshape);
}

void EventStore::EmitPlayerExitColshape(Local<Value> player, Local<Value> colshape) {
  RunPass(Kept<NameHash("playerExitColshape")>(), CurrentIsolate(), player, colshape);
}

void EventStore::EmitPlayerEnterCheckpoint(Local<Value> player, Local<Value> checkpoint) {
  RunPass(Kept<NameHash("playerEnterCheckpoint")>(), CurrentIsolate(), player, checkpoint);
}

void EventStore::EmitPlayerExitCheckpoint(Local<Value> player, Local<Value> checkpoint) {
  RunPass(Kept<NameHash("playerExitCheckpoint")>(), CurrentIsolate(), player, checkpoint);
}

void EventStore::EmitServerShutdown() { RunPass(Kept<NameHash("serverShutdown")>(), CurrentIsolate()); }

// The name is also in the reserved set of EventNames.h, so RegisterPair files its listeners in
// events_ but not in remote_, and a client's remote event of that name finds none of them. callId
// tells the listener which call is being answered.
void EventStore::EmitProcedureResolved(Local<Value> player, std::uint32_t callId, Local<Value> result) {
  RunPass(Kept<NameHash(kProcedureResultEvent)>(), CurrentIsolate(), player, callId, result);
}

// Used when the answer carried no value: the listener gets two arguments and reads the result as
// undefined.
void EventStore::EmitProcedureResolved(Local<Value> player, std::uint32_t callId) {
  RunPass(Kept<NameHash(kProcedureResultEvent)>(), CurrentIsolate(), player, callId);
}

// The reason is widened from 8 to 32 bits, so it is passed as the same integer type as callId; a
// reason of 2 stays 2.
void EventStore::EmitProcedureRejected(Local<Value> player, std::uint32_t callId, std::uint8_t reason) {
  RunPass(Kept<NameHash(kProcedureFailureEvent)>(), CurrentIsolate(), player, callId,
          static_cast<std::uint32_t>(reason));
}

}  // namespace js
