#pragma once
// Names of the plug-in interface that other headers only refer to. Each is
// defined in its own header next to this one.

namespace zavo {

// Entities.
class IEntity;
class IPlayer;
class IVehicle;
class IObject;
class IPickup;
class IBlip;
class ICheckpoint;
class IMarker;
class IColshape;
class ITextLabel;
class IDummyEntity;
class IPed;

// Entity pools.
class IPlayerPool;
class IVehiclePool;
class IObjectPool;
class IPickupPool;
class IBlipPool;
class ICheckpointPool;
class IMarkerPool;
class IColshapePool;
class ITextLabelPool;
class IDummyEntityPool;
class IPedPool;

// World and configuration.
class IWorld;
class IConfig;

// Event handlers.
class IEventHandler;
class IEntityHandler;
class IPlayerHandler;
class IVehicleHandler;
class IColshapeHandler;
class ICheckpointHandler;
class IBlipHandler;
class IReservedHandler;
class ITickHandler;
class ILocalEventHandler;
class IConnectionHandler;
class IDebugHandler;
class IServerHandler;
class IRpcHandler;

class IMultiplayer;

struct arg_t;
struct args_t;

}  // namespace zavo
