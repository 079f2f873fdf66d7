/*
 * Passes server events on to the handlers that plug-ins register. AddEventHandler asks a plug-in's
 * event handler for its handler per topic and files each one in the list for that topic. The On
 * methods then walk the matching list in order of registration, mostly through Raise, or through
 * RaiseUntil where an answer can end the walk. Remote events also have a second route, a map from
 * name hash to a single callback. The lists hold plain pointers that are never deleted here, so a
 * handler must be removed before it is destroyed. No lock guards the lists or the map.
 */
#include "server/PluginManager.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>
#include <vector>

#include "server/common/NameHash.h"

namespace qor {

namespace {

// Calls op on every handler of the list, in order. The size is read again on
// every step: a handler may register further handlers (or clear the lists)
// while the walk runs, and the walk must survive the list growing under it.
template <class H, class... P, class... A>
void Raise(const std::vector<H*>& list, void (H::*op)(P...), A&&... args) {
  // The arguments are passed on as they are, not forwarded: a forwarded temporary could be moved
  // into the first handler and reach the second one empty. An exception from a handler leaves the
  // walk, and the handlers after it are not called.
  for (std::size_t i = 0; i < list.size(); ++i) (list[i]->*op)(args...);
}

// As Raise for the operations with a result: stops at the first handler that
// answers `stopOn` and reports whether one did.
template <class H, class... P, class... A>
bool RaiseUntil(const std::vector<H*>& list, bool (H::*op)(P...), bool stopOn, A&&... args) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // With stopOn false and answers true, false, true, the walk ends at the second handler and the
    // third is never asked.
    if ((list[i]->*op)(args...) == stopOn) return true;
  }
  return false;
}

// A null handler means the plug-in has no interest in that topic. Duplicates are not checked for,
// so a handler added twice is called twice per event.
template <class H>
void Collect(std::vector<H*>& list, H* handler) {
  if (handler) list.push_back(handler);
}

template <class H>
void Drop(std::vector<H*>& list, H* handler) {
  // std::erase removes every equal pointer, so one call undoes repeated additions of the same
  // handler.
  if (handler) std::erase(list, handler);
}

}  // namespace

PluginManager* PluginManager::GetInstance() {
  // Created on the first call and never deleted, so no destructor runs at process exit and
  // pointers handed out earlier stay valid through shutdown.
  static PluginManager* instance = new PluginManager();
  return instance;
}

PluginManager::PluginManager() = default;

void PluginManager::AddEventHandler(zavo::IEventHandler* handler) {
  if (!handler) return;
  // The getters are asked in this order; the blip and reserved getters never.
  Collect(checkpointHandlers_, handler->GetCheckpointHandler());
  Collect(colshapeHandlers_, handler->GetColshapeHandler());
  Collect(playerHandlers_, handler->GetPlayerHandler());
  Collect(entityHandlers_, handler->GetEntityHandler());
  Collect(vehicleHandlers_, handler->GetVehicleHandler());
  Collect(tickHandlers_, handler->GetTickHandler());
  Collect(localEventHandlers_, handler->GetLocalEventHandler());
  Collect(connectionHandlers_, handler->GetConnectionHandler());
  Collect(debugHandlers_, handler->GetDebugHandler());
  Collect(serverHandlers_, handler->GetServerHandler());
  Collect(rpcHandlers_, handler->GetRpcHandler());
}

void PluginManager::RemoveEventHandler(zavo::IEventHandler* handler) {
  if (!handler) return;
  // The getters are asked again here, so the handler must still be alive and must return the same
  // pointers as when it was added. A getter that now returns another pointer leaves the old one in
  // the list. Callbacks from AddRemoteEventHandler are not affected.
  Drop(checkpointHandlers_, handler->GetCheckpointHandler());
  Drop(colshapeHandlers_, handler->GetColshapeHandler());
  Drop(playerHandlers_, handler->GetPlayerHandler());
  Drop(entityHandlers_, handler->GetEntityHandler());
  Drop(vehicleHandlers_, handler->GetVehicleHandler());
  Drop(tickHandlers_, handler->GetTickHandler());
  Drop(localEventHandlers_, handler->GetLocalEventHandler());
  Drop(connectionHandlers_, handler->GetConnectionHandler());
  Drop(debugHandlers_, handler->GetDebugHandler());
  Drop(serverHandlers_, handler->GetServerHandler());
  Drop(rpcHandlers_, handler->GetRpcHandler());
}

void PluginManager::AddRemoteEventHandler(const std::string& eventName, const zavo::RemoteEventCallback& callback) {
  // Keyed by hash, with one callback per name: subscribing again replaces the earlier callback. A
  // new holder is made instead of assigning into the old one, so a callback that is running at
  // that moment keeps its own object.
  remoteEvents_[NameHashRt(eventName)] = std::make_shared<const zavo::RemoteEventCallback>(callback);
}

bool PluginManager::CallLocalEvent(std::uint64_t eventHash, const zavo::args_t& args) {
  // The first handler that answers true ends the walk, and later handlers do not see the event.
  // The result is false when nobody answers true, which includes an empty list.
  return RaiseUntil(localEventHandlers_, &zavo::ILocalEventHandler::OnLocalEvent, true, eventHash, args);
}

void PluginManager::OnEntityCreated(zavo::IEntity* entity) {
  Raise(entityHandlers_, &zavo::IEntityHandler::OnEntityCreated, entity);
}
void PluginManager::OnEntityDestroyed(zavo::IEntity* entity) noexcept {
  // Raised from the entity's destructor, where an escaping exception would end
  // the process: each handler's failure is printed and the next one still runs.
  for (std::size_t i = 0; i < entityHandlers_.size(); ++i) {
    try {
      entityHandlers_[i]->OnEntityDestroyed(entity);
    } catch (const std::exception& e) {
      std::cout << e.what() << '\n' << std::flush;
    } catch (...) {
      // Catches thrown values that do not derive from std::exception. If one got past this point,
      // noexcept would turn it into std::terminate.
      std::cout << "Unknown exception in an entity-destroyed handler\n" << std::flush;
    }
  }
}
void PluginManager::OnEntityModelChange(zavo::IEntity* entity, std::uint32_t oldModel) {
  Raise(entityHandlers_, &zavo::IEntityHandler::OnEntityModelChange, entity, oldModel);
}

void PluginManager::OnPlayerJoin(zavo::IPlayer* player) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerJoin, player);
}
void PluginManager::OnPlayerReady(zavo::IPlayer* player) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerReady, player);
}
void PluginManager::OnPlayerQuit(zavo::IPlayer* player, std::uint8_t exitType, const char* reason) {
  // Every handler gets the same `reason` pointer, with no copy made, so the text must stay valid
  // until the last handler has returned.
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerQuit, player, exitType, reason);
}
void PluginManager::OnPlayerCommand(zavo::IPlayer* player, const std::u16string& command) {
  // The handlers share one string by const reference. One that needs the text after it returns has
  // to copy it.
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerCommand, player, command);
}
void PluginManager::OnPlayerChat(zavo::IPlayer* player, const std::u16string& text) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerChat, player, text);
}
void PluginManager::OnPlayerDeath(zavo::IPlayer* player, std::uint32_t reason, zavo::IPlayer* killer) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerDeath, player, reason, killer);
}
void PluginManager::OnPlayerSpawn(zavo::IPlayer* player) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerSpawn, player);
}
void PluginManager::OnPlayerDamage(zavo::IPlayer* player, float healthLoss, float armorLoss) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerDamage, player, healthLoss, armorLoss);
}
void PluginManager::OnPlayerWeaponChange(zavo::IPlayer* player, std::uint32_t oldWeapon, std::uint32_t newWeapon) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerWeaponChange, player, oldWeapon, newWeapon);
}

void PluginManager::OnPlayerRemoteEvent(zavo::IPlayer* player, std::uint64_t eventHash, const zavo::args_t& args) {
  // The handlers go first and the map is searched afterwards, so a callback that a handler
  // subscribes during this walk already receives the current event. An exception from a handler
  // also keeps the callback from running.
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerRemoteEvent, player, eventHash, args);
  auto it = remoteEvents_.find(eventHash);
  if (it == remoteEvents_.end()) return;
  // A copy of the holder, not of the callback: no allocation, and the callback
  // stays alive even if it subscribes the same name again while it runs.
  std::shared_ptr<const zavo::RemoteEventCallback> callback = it->second;
  (*callback)(player, args);
}

void PluginManager::OnPlayerReservedEvent(zavo::IPlayer* player, std::uint64_t a, std::uint64_t b) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerReservedEvent, player, a, b);
}
void PluginManager::OnPlayerClientByte(zavo::IPlayer* player, std::uint8_t value) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerClientByte, player, value);
}
void PluginManager::OnPlayerStartEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerStartEnterVehicle, player, vehicle, seat);
}
void PluginManager::OnPlayerEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerEnterVehicle, player, vehicle, seat);
}
void PluginManager::OnPlayerStartExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) {
  Raise(playerHandlers_, &zavo::IPlayerHandler::OnPlayerStartExitVehicle, player, vehicle);
}
// Raises two events per handler, so it cannot use Raise. With handlers A and B the order is A
// start, A exit, B start, B exit, not both starts followed by both exits.
void PluginManager::OnPlayerExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) {
  for (std::size_t i = 0; i < playerHandlers_.size(); ++i) {
    // Read once, so both calls reach the same handler even if the first one changes the list.
    zavo::IPlayerHandler* handler = playerHandlers_[i];
    handler->OnPlayerStartExitVehicle(player, vehicle);
    handler->OnPlayerExitVehicle(player, vehicle);
  }
}

bool PluginManager::OnIncomingConnection(const std::string& ip, const std::string& serial,
                                         const std::string& socialClubName, std::uint64_t socialClubId,
                                         std::uint8_t platform) {
  // A single refusal decides. With answers true, false, true, RaiseUntil stops at the second
  // handler and returns true, which is negated to false. When no handler refuses, or none is
  // registered, the result is true.
  return !RaiseUntil(connectionHandlers_, &zavo::IConnectionHandler::OnIncomingConnection, false, ip, serial,
                     socialClubName, socialClubId, platform);
}

void PluginManager::OnVehicleDeath(zavo::IVehicle* vehicle, std::uint32_t reason, zavo::IPlayer* killer) {
  Raise(vehicleHandlers_, &zavo::IVehicleHandler::OnVehicleDeath, vehicle, reason, killer);
}
void PluginManager::OnVehicleSirenToggle(zavo::IVehicle* vehicle, bool state) {
  Raise(vehicleHandlers_, &zavo::IVehicleHandler::OnVehicleSirenToggle, vehicle, state);
}
void PluginManager::OnVehicleHornToggle(zavo::IVehicle* vehicle, bool state) {
  Raise(vehicleHandlers_, &zavo::IVehicleHandler::OnVehicleHornToggle, vehicle, state);
}
bool PluginManager::OnTrailerAttached(zavo::IVehicle* vehicle, zavo::IVehicle* trailer, bool attached) {
  // Follows the same rule as OnIncomingConnection: the first false ends the walk and becomes the
  // result, and an empty list gives true. Handlers after the refusing one do not learn of the
  // change.
  return !RaiseUntil(vehicleHandlers_, &zavo::IVehicleHandler::OnTrailerAttached, false, vehicle, trailer, attached);
}
void PluginManager::OnVehicleDamage(zavo::IVehicle* vehicle, float bodyHealthLoss, float engineHealthLoss) {
  Raise(vehicleHandlers_, &zavo::IVehicleHandler::OnVehicleDamage, vehicle, bodyHealthLoss, engineHealthLoss);
}

void PluginManager::OnPlayerEnterColshape(zavo::IPlayer* player, zavo::IColshape* colshape) {
  Raise(colshapeHandlers_, &zavo::IColshapeHandler::OnPlayerEnterColshape, player, colshape);
}
void PluginManager::OnPlayerExitColshape(zavo::IPlayer* player, zavo::IColshape* colshape) {
  Raise(colshapeHandlers_, &zavo::IColshapeHandler::OnPlayerExitColshape, player, colshape);
}
void PluginManager::OnPlayerEnterCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) {
  Raise(checkpointHandlers_, &zavo::ICheckpointHandler::OnPlayerEnterCheckpoint, player, checkpoint);
}
void PluginManager::OnPlayerExitCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) {
  Raise(checkpointHandlers_, &zavo::ICheckpointHandler::OnPlayerExitCheckpoint, player, checkpoint);
}

// Runs the handlers one after another on the calling thread, so a slow one delays the rest and the
// caller.
void PluginManager::OnTick() { Raise(tickHandlers_, &zavo::ITickHandler::OnTick); }

// Compares by pointer, so the caller must pass the pointer that was registered. If that is the
// only entry, the result is false. Null is never stored, so passing null asks whether there is any
// tick handler at all.
bool PluginManager::HasTickHandlersBesides(const zavo::ITickHandler* handler) const {
  return std::any_of(tickHandlers_.begin(), tickHandlers_.end(),
                     [handler](const zavo::ITickHandler* h) { return h != handler; });
}
void PluginManager::OnServerShutdown() { Raise(serverHandlers_, &zavo::IServerHandler::OnServerShutdown); }

void PluginManager::OnReceiveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                                 const zavo::args_t& args) {
  // `callId` goes through unchanged here and in the two methods below. Nothing is kept per call,
  // so matching an answer to its request is left to the handlers.
  Raise(rpcHandlers_, &zavo::IRpcHandler::OnReceiveRpc, player, procedureHash, callId, args);
}
void PluginManager::OnResolveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                                 const zavo::args_t& values) {
  Raise(rpcHandlers_, &zavo::IRpcHandler::OnResolveRpc, player, procedureHash, callId, values);
}
void PluginManager::OnRejectRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                                std::uint8_t reason) {
  Raise(rpcHandlers_, &zavo::IRpcHandler::OnRejectRpc, player, procedureHash, callId, reason);
}

void PluginManager::OnReserved1(std::uintptr_t a, std::uintptr_t b) {
  Raise(reservedHandlers_, &zavo::IReservedHandler::OnReserved1, a, b);
}
void PluginManager::OnReserved2(std::uintptr_t a, std::uintptr_t b) {
  Raise(reservedHandlers_, &zavo::IReservedHandler::OnReserved2, a, b);
}
void PluginManager::OnDebugEvent(std::uint32_t code, std::uintptr_t value) {
  Raise(debugHandlers_, &zavo::IDebugHandler::OnDebugEvent, code, value);
}

void PluginManager::ClearHandlers() {
  // Clearing forgets the pointers without deleting the handlers. If a handler calls this during a
  // walk, the walk ends after that handler, because the size is read again and is now zero. The
  // map of remote event callbacks is not touched, so those subscriptions remain.
  entityHandlers_.clear();
  playerHandlers_.clear();
  vehicleHandlers_.clear();
  colshapeHandlers_.clear();
  checkpointHandlers_.clear();
  blipHandlers_.clear();
  reservedHandlers_.clear();
  tickHandlers_.clear();
  localEventHandlers_.clear();
  connectionHandlers_.clear();
  debugHandlers_.clear();
  serverHandlers_.clear();
  rpcHandlers_.clear();
}

}  // namespace qor
