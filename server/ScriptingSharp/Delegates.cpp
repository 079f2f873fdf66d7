/*
 * Fills and guards the table through which native code calls into managed code. During runtime
 * start, BindDelegates asks the host for each method by name, stores the result in that method's
 * slot and then hands over the natives. Callers fetch a slot through Delegate and test it for null
 * before calling. The table has no lock, so writes belong to start-up on the main thread, before
 * other threads may read it.
 */
#include "server/ScriptingSharp/Delegates.h"

#include "server/ScriptingSharp/Bridge.h"
#include "server/ScriptingSharp/NativeTable.h"
#include "server/ScriptingSharp/deps/coreclr.h"

namespace bridge {

void* delegates[kDelegateCount] = {};

namespace {

constexpr char kAssembly[] = "Bootstrapper";
constexpr char kType[] = "Bootstrapper.EventInternalClass";

// Pairs a name with its slot explicitly, because the order of the list differs from the enum:
// OnThreadingException is asked for before the three Rpc methods, though its slot comes after
// theirs.
struct Binding {
  const char* method;
  Slot slot;
};

// The order in which the runtime is asked.
constexpr Binding kBindings[] = {
    {"InitializeAPI", kInitializeAPI},
    {"OnEntityCreated", kOnEntityCreated},
    {"OnEntityDestroyed", kOnEntityDestroyed},
    {"OnEntityModelChange", kOnEntityModelChange},
    {"OnIncomingConnection", kOnIncomingConnection},
    {"OnPlayerJoin", kOnPlayerJoin},
    {"OnPlayerReady", kOnPlayerReady},
    {"OnPlayerQuit", kOnPlayerQuit},
    {"OnPlayerCommand", kOnPlayerCommand},
    {"OnPlayerChat", kOnPlayerChat},
    {"OnPlayerStartEnterVehicle", kOnPlayerStartEnterVehicle},
    {"OnPlayerEnterVehicle", kOnPlayerEnterVehicle},
    {"OnPlayerStartExitVehicle", kOnPlayerStartExitVehicle},
    {"OnPlayerExitVehicle", kOnPlayerExitVehicle},
    {"OnPlayerDeath", kOnPlayerDeath},
    {"OnPlayerSpawn", kOnPlayerSpawn},
    {"OnPlayerDamage", kOnPlayerDamage},
    {"OnPlayerWeaponChange", kOnPlayerWeaponChange},
    {"OnPlayerRemoteEvent", kOnPlayerRemoteEvent},
    {"OnLocalEvent", kOnLocalEvent},
    {"OnVehicleDeath", kOnVehicleDeath},
    {"OnVehicleSirenToggle", kOnVehicleSirenToggle},
    {"OnVehicleHornToggle", kOnVehicleHornToggle},
    {"OnTrailerAttached", kOnTrailerAttached},
    {"OnVehicleDamage", kOnVehicleDamage},
    {"OnPlayerEnterColshape", kOnPlayerEnterColshape},
    {"OnPlayerExitColshape", kOnPlayerExitColshape},
    {"OnPlayerEnterCheckpoint", kOnPlayerEnterCheckpoint},
    {"OnPlayerExitCheckpoint", kOnPlayerExitCheckpoint},
    {"OnThreadingException", kOnThreadingException},
    {"OnRejectRpc", kOnRejectRpc},
    {"OnResolveRpc", kOnResolveRpc},
    {"OnReceiveRpc", kOnReceiveRpc},
    {"Tick", kTick},
    {"Unload", kUnload},
};
// Catches a slot added without a binding, or the reverse, at compile time. It compares counts
// only, so a slot listed twice in place of another would still pass.
static_assert(std::size(kBindings) == kDelegateCount);

}  // namespace

void BindDelegates(void* host_handle, std::uint32_t domain_id) {
  for (const Binding& binding : kBindings) {
    void* entry = nullptr;
    const std::int32_t status =
        clrhost::create_delegate(host_handle, domain_id, kAssembly, kType, binding.method, &entry);
    // A method the runtime could not bind stays empty, and is never called;
    // the binding goes on with the next one.
    delegates[binding.slot] = status >= 0 ? entry : nullptr;
  }
  // Comes after the loop, so the natives are handed over only when every slot has its final value,
  // bound or null.
  RegisterNatives();
}

void SetDelegate(std::uint32_t slot, void* entry) {
  // The last valid slot is 34 and 35 is already ignored. A null entry unbinds the slot.
  if (slot < kDelegateCount) delegates[slot] = entry;
}

void ClearDelegates() noexcept {
  for (void*& slot : delegates) slot = nullptr;
}

void RaiseThreadingException() {
  // Tested before the table is touched, so with C# scripting disabled a call from any thread ends
  // here.
  if (!enabled) return;
  if (auto callback = Delegate<managed::Notice>(kOnThreadingException)) callback();
}

}  // namespace bridge
