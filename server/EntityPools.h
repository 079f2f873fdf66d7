#pragma once
// The process-wide plug-in pool of each entity kind (what
// zavo::IMultiplayer's pool getters hand out). The pools hold no state, so
// every getter returns the same object for the life of the process.

#include "zavo/IPlayerPool.h"
#include "zavo/IPool.h"

namespace qor {

zavo::IPlayerPool& GetPlayerPool();
zavo::IVehiclePool& GetVehiclePool();
zavo::IColshapePool& GetColshapePool();
zavo::ICheckpointPool& GetCheckpointPool();
zavo::IMarkerPool& GetMarkerPool();
zavo::IBlipPool& GetBlipPool();
zavo::IPedPool& GetPedPool();
zavo::IPickupPool& GetPickupPool();
zavo::IObjectPool& GetObjectPool();
zavo::ITextLabelPool& GetTextLabelPool();
zavo::IDummyEntityPool& GetDummyEntityPool();

}  // namespace qor
