// The services zavo::IMultiplayer hands out: entity pools, world and
// configuration.

#include "server/ConfigImpl.h"
#include "server/EntityPools.h"
#include "server/PluginManager.h"
#include "server/world/GameState.h"

namespace qor {

// The qor:: qualifier is needed here and in the getters below: inside the class an unqualified
// call would find the member itself and recurse without end. The manager has no pool members of
// its own; each getter passes on the reference its namespace-level namesake returns.
zavo::IPlayerPool& PluginManager::GetPlayerPool() { return qor::GetPlayerPool(); }
zavo::IVehiclePool& PluginManager::GetVehiclePool() { return qor::GetVehiclePool(); }
zavo::IColshapePool& PluginManager::GetColshapePool() { return qor::GetColshapePool(); }
zavo::ICheckpointPool& PluginManager::GetCheckpointPool() { return qor::GetCheckpointPool(); }
zavo::IMarkerPool& PluginManager::GetMarkerPool() { return qor::GetMarkerPool(); }
zavo::IBlipPool& PluginManager::GetBlipPool() { return qor::GetBlipPool(); }
zavo::IPickupPool& PluginManager::GetPickupPool() { return qor::GetPickupPool(); }
zavo::IObjectPool& PluginManager::GetObjectPool() { return qor::GetObjectPool(); }
zavo::ITextLabelPool& PluginManager::GetTextLabelPool() { return qor::GetTextLabelPool(); }
zavo::IDummyEntityPool& PluginManager::GetDummyEntityPool() { return qor::GetDummyEntityPool(); }
zavo::IPedPool& PluginManager::GetPedPool() { return qor::GetPedPool(); }
zavo::IWorld& PluginManager::GetWorld() { return qor::GetWorld(); }

// No free function stands behind this one: the ConfigImpl singleton goes out as zavo::IConfig, so
// callers depend on that interface alone.
zavo::IConfig& PluginManager::GetConfig() { return ConfigImpl::GetInstance(); }

}  // namespace qor
