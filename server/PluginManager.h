#pragma once
// The plug-in manager: the server's side of zavo::IMultiplayer. It keeps one
// list of handlers per handler kind and raises every server event on them, in
// registration order (JavaScript handler, native plug-ins in load order, C#
// bridge). Everything here runs on the main thread and nothing is locked.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zavo/IEventHandler.h"
#include "zavo/IMultiplayer.h"

namespace qor {

class PluginManager final : public zavo::IMultiplayer {
 public:
  // The process-wide manager, created on first use and never destroyed.
  static PluginManager* GetInstance();

  PluginManager();
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // zavo::IMultiplayer
  void AddEventHandler(zavo::IEventHandler* handler) override;
  void AddRemoteEventHandler(const std::string& eventName, const zavo::RemoteEventCallback& callback) override;
  bool CallLocalEvent(std::uint64_t eventHash, const zavo::args_t& args) override;
  zavo::IPlayerPool& GetPlayerPool() override;
  zavo::IVehiclePool& GetVehiclePool() override;
  zavo::IColshapePool& GetColshapePool() override;
  zavo::ICheckpointPool& GetCheckpointPool() override;
  zavo::IMarkerPool& GetMarkerPool() override;
  zavo::IBlipPool& GetBlipPool() override;
  zavo::IPickupPool& GetPickupPool() override;
  zavo::IObjectPool& GetObjectPool() override;
  zavo::ITextLabelPool& GetTextLabelPool() override;
  zavo::IDummyEntityPool& GetDummyEntityPool() override;
  zavo::IPedPool& GetPedPool() override;
  zavo::IWorld& GetWorld() override;
  zavo::IConfig& GetConfig() override;

  // Entity events.
  void OnEntityCreated(zavo::IEntity* entity);
  // Never throws: a handler's exception is printed and the next handler runs.
  void OnEntityDestroyed(zavo::IEntity* entity) noexcept;
  void OnEntityModelChange(zavo::IEntity* entity, std::uint32_t oldModel);

  // Player events.
  void OnPlayerJoin(zavo::IPlayer* player);
  void OnPlayerReady(zavo::IPlayer* player);
  void OnPlayerQuit(zavo::IPlayer* player, std::uint8_t exitType, const char* reason);
  void OnPlayerCommand(zavo::IPlayer* player, const std::u16string& command);
  void OnPlayerChat(zavo::IPlayer* player, const std::u16string& text);
  void OnPlayerDeath(zavo::IPlayer* player, std::uint32_t reason, zavo::IPlayer* killer);
  void OnPlayerSpawn(zavo::IPlayer* player);
  void OnPlayerDamage(zavo::IPlayer* player, float healthLoss, float armorLoss);
  void OnPlayerWeaponChange(zavo::IPlayer* player, std::uint32_t oldWeapon, std::uint32_t newWeapon);
  // Every player handler, then the callback subscribed under the hash (if any).
  void OnPlayerRemoteEvent(zavo::IPlayer* player, std::uint64_t eventHash, const zavo::args_t& args);
  void OnPlayerReservedEvent(zavo::IPlayer* player, std::uint64_t a, std::uint64_t b);
  void OnPlayerClientByte(zavo::IPlayer* player, std::uint8_t value);
  void OnPlayerStartEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat);
  void OnPlayerEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat);
  void OnPlayerStartExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle);
  // Each player handler gets its start-exit and then its exit call before the next one.
  void OnPlayerExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle);

  // Connection request: false as soon as one handler refuses (later ones are not asked).
  bool OnIncomingConnection(const std::string& ip, const std::string& serial, const std::string& socialClubName,
                            std::uint64_t socialClubId, std::uint8_t platform);

  // Vehicle events.
  void OnVehicleDeath(zavo::IVehicle* vehicle, std::uint32_t reason, zavo::IPlayer* killer);
  void OnVehicleSirenToggle(zavo::IVehicle* vehicle, bool state);
  void OnVehicleHornToggle(zavo::IVehicle* vehicle, bool state);
  // False as soon as one handler refuses.
  bool OnTrailerAttached(zavo::IVehicle* vehicle, zavo::IVehicle* trailer, bool attached);
  void OnVehicleDamage(zavo::IVehicle* vehicle, float bodyHealthLoss, float engineHealthLoss);

  // Colshape and checkpoint events.
  void OnPlayerEnterColshape(zavo::IPlayer* player, zavo::IColshape* colshape);
  void OnPlayerExitColshape(zavo::IPlayer* player, zavo::IColshape* colshape);
  void OnPlayerEnterCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint);
  void OnPlayerExitCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint);

  void OnTick();
  // Whether any tick handler other than `handler` is registered.
  bool HasTickHandlersBesides(const zavo::ITickHandler* handler = nullptr) const;
  void OnServerShutdown();

  // Procedure calls.
  void OnReceiveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId, const zavo::args_t& args);
  void OnResolveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                    const zavo::args_t& values);
  void OnRejectRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId, std::uint8_t reason);

  // The reserved and debug kinds: nothing registers or raises them.
  void OnReserved1(std::uintptr_t a, std::uintptr_t b);
  void OnReserved2(std::uintptr_t a, std::uintptr_t b);
  void OnDebugEvent(std::uint32_t code, std::uintptr_t value);

  // Empties every handler list (their memory stays); subscriptions stay.
  void ClearHandlers();
  // Takes `handler` out of every list AddEventHandler put it in: for a
  // handler whose side can no longer run (scripts out of memory).
  void RemoveEventHandler(zavo::IEventHandler* handler);

 private:
  std::vector<zavo::IEntityHandler*> entityHandlers_;
  std::vector<zavo::IPlayerHandler*> playerHandlers_;
  std::vector<zavo::IVehicleHandler*> vehicleHandlers_;
  std::vector<zavo::IColshapeHandler*> colshapeHandlers_;
  std::vector<zavo::ICheckpointHandler*> checkpointHandlers_;
  std::vector<zavo::IBlipHandler*> blipHandlers_;
  std::vector<zavo::IReservedHandler*> reservedHandlers_;
  std::vector<zavo::ITickHandler*> tickHandlers_;
  std::vector<zavo::ILocalEventHandler*> localEventHandlers_;
  std::vector<zavo::IConnectionHandler*> connectionHandlers_;
  std::vector<zavo::IDebugHandler*> debugHandlers_;
  std::vector<zavo::IServerHandler*> serverHandlers_;
  std::vector<zavo::IRpcHandler*> rpcHandlers_;

  // Held by shared pointer so that a callback which replaces its own
  // subscription while it runs keeps running on the copy it started with.
  std::unordered_map<std::uint64_t, std::shared_ptr<const zavo::RemoteEventCallback>> remoteEvents_;
};

}  // namespace qor
