#pragma once
// The server as a plug-in sees it. InitializePlugin receives one IMultiplayer;
// through it the plug-in registers its event handlers, subscribes to client
// remote events, raises local events and reaches the entity pools, the world
// and the configuration. Call it from the main thread only (from inside
// InitializePlugin or an event handler).
//
// The declaration order of the operations is the slot order of the plug-in
// ABI: never reorder, insert or remove one.

#include <cstdint>
#include <functional>
#include <string>

#include "zavo/Arguments.h"
#include "zavo/Forward.h"

namespace zavo {

// A client remote-event subscription: the sending player and the event's arguments.
using RemoteEventCallback = std::function<void(IPlayer* player, const args_t& args)>;

class IMultiplayer {
 public:
  // Appends every handler the bundle's getters return to the lists of their
  // kinds. The bundle must outlive the server (it is never removed).
  virtual void AddEventHandler(IEventHandler* handler) = 0;
  // One callback per event name: subscribing again replaces the earlier one.
  // It is called after every player handler saw the event.
  virtual void AddRemoteEventHandler(const std::string& eventName, const RemoteEventCallback& callback) = 0;
  // Asks the local-event handlers in order until one returns true; returns
  // whether one did. eventHash is the XXH64 (seed 0) of the event name.
  virtual bool CallLocalEvent(std::uint64_t eventHash, const args_t& args) = 0;

  virtual IPlayerPool& GetPlayerPool() = 0;
  virtual IVehiclePool& GetVehiclePool() = 0;
  virtual IColshapePool& GetColshapePool() = 0;
  virtual ICheckpointPool& GetCheckpointPool() = 0;
  virtual IMarkerPool& GetMarkerPool() = 0;
  virtual IBlipPool& GetBlipPool() = 0;
  virtual IPickupPool& GetPickupPool() = 0;
  virtual IObjectPool& GetObjectPool() = 0;
  virtual ITextLabelPool& GetTextLabelPool() = 0;
  virtual IDummyEntityPool& GetDummyEntityPool() = 0;
  virtual IPedPool& GetPedPool() = 0;
  virtual IWorld& GetWorld() = 0;
  virtual IConfig& GetConfig() = 0;

 protected:
  ~IMultiplayer() = default;
};

}  // namespace zavo
