// The services zavo::IMultiplayer hands out: entity pools, world and
// configuration. The pools and the world state are not part of the server
// yet; until they are, asking for one fails with a clear error instead of
// handing out an object that does not exist.

#include <stdexcept>
#include <string>

#include "server/ConfigImpl.h"
#include "server/PluginManager.h"

namespace qor {

namespace {
[[noreturn]] void Unavailable(const char* what) {
  throw std::logic_error(std::string(what) + " is not available in this server build");
}
}  // namespace

zavo::IPlayerPool& PluginManager::GetPlayerPool() { Unavailable("the player pool"); }
zavo::IVehiclePool& PluginManager::GetVehiclePool() { Unavailable("the vehicle pool"); }
zavo::IColshapePool& PluginManager::GetColshapePool() { Unavailable("the colshape pool"); }
zavo::ICheckpointPool& PluginManager::GetCheckpointPool() { Unavailable("the checkpoint pool"); }
zavo::IMarkerPool& PluginManager::GetMarkerPool() { Unavailable("the marker pool"); }
zavo::IBlipPool& PluginManager::GetBlipPool() { Unavailable("the blip pool"); }
zavo::IPickupPool& PluginManager::GetPickupPool() { Unavailable("the pickup pool"); }
zavo::IObjectPool& PluginManager::GetObjectPool() { Unavailable("the object pool"); }
zavo::ITextLabelPool& PluginManager::GetTextLabelPool() { Unavailable("the text label pool"); }
zavo::IDummyEntityPool& PluginManager::GetDummyEntityPool() { Unavailable("the dummy entity pool"); }
zavo::IPedPool& PluginManager::GetPedPool() { Unavailable("the ped pool"); }
zavo::IWorld& PluginManager::GetWorld() { Unavailable("the world"); }

zavo::IConfig& PluginManager::GetConfig() { return ConfigImpl::GetInstance(); }

}  // namespace qor
