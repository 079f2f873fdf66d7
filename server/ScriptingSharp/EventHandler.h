#pragma once
// The C# side's handler in the plug-in manager: every server event becomes
// one call of its managed method, with plain values only (identifiers, kinds,
// numbers, text pointers with lengths, argument cells). It is registered after
// every other handler, so managed code hears each event last.
//
// An event whose managed method is not bound (the runtime did not start, or
// the method is missing) is not forwarded; the answers are then those of a
// handler with no opinion: a connection is accepted, a local event is not
// handled, a trailer change is allowed.

#include "zavo/IEventHandler.h"

namespace bridge {

class EventHandler final : public zavo::IEventHandler,
                           public zavo::IEntityHandler,
                           public zavo::IPlayerHandler,
                           public zavo::IVehicleHandler,
                           public zavo::IColshapeHandler,
                           public zavo::ICheckpointHandler,
                           public zavo::IBlipHandler,
                           public zavo::ITickHandler,
                           public zavo::IServerHandler,
                           public zavo::ILocalEventHandler,
                           public zavo::IConnectionHandler,
                           public zavo::IRpcHandler {
 public:
  // Records itself in `handler`, empties the delegate table and installs the
  // delegate binding the runtime start calls.
  EventHandler();

  zavo::IEntityHandler* GetEntityHandler() override { return this; }
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  zavo::IVehicleHandler* GetVehicleHandler() override { return this; }
  zavo::IColshapeHandler* GetColshapeHandler() override { return this; }
  zavo::ICheckpointHandler* GetCheckpointHandler() override { return this; }
  zavo::IBlipHandler* GetBlipHandler() override { return this; }
  zavo::ITickHandler* GetTickHandler() override { return this; }
  zavo::ILocalEventHandler* GetLocalEventHandler() override { return this; }
  zavo::IConnectionHandler* GetConnectionHandler() override { return this; }
  zavo::IServerHandler* GetServerHandler() override { return this; }
  zavo::IRpcHandler* GetRpcHandler() override { return this; }

  void OnEntityCreated(zavo::IEntity* entity) override;
  void OnEntityDestroyed(zavo::IEntity* entity) override;
  void OnEntityModelChange(zavo::IEntity* entity, std::uint32_t oldModel) override;
  bool OnIncomingConnection(const std::string& ip, const std::string& serial, const std::string& socialClubName,
                            std::uint64_t socialClubId, std::uint8_t platform) override;
  void OnPlayerJoin(zavo::IPlayer* player) override;
  void OnPlayerQuit(zavo::IPlayer* player, std::uint8_t exitType, const char* reason) override;
  void OnPlayerReady(zavo::IPlayer* player) override;
  void OnPlayerCommand(zavo::IPlayer* player, const std::u16string& command) override;
  void OnPlayerChat(zavo::IPlayer* player, const std::u16string& text) override;
  void OnPlayerStartEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat) override;
  void OnPlayerEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat) override;
  void OnPlayerStartExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) override;
  void OnPlayerExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) override;
  void OnPlayerDeath(zavo::IPlayer* player, std::uint32_t reason, zavo::IPlayer* killer) override;
  void OnPlayerSpawn(zavo::IPlayer* player) override;
  void OnPlayerDamage(zavo::IPlayer* player, float healthLoss, float armorLoss) override;
  void OnPlayerWeaponChange(zavo::IPlayer* player, std::uint32_t oldWeapon, std::uint32_t newWeapon) override;
  void OnPlayerRemoteEvent(zavo::IPlayer* player, std::uint64_t eventHash, const zavo::args_t& args) override;
  void OnVehicleDeath(zavo::IVehicle* vehicle, std::uint32_t reason, zavo::IPlayer* killer) override;
  void OnVehicleSirenToggle(zavo::IVehicle* vehicle, bool state) override;
  void OnVehicleHornToggle(zavo::IVehicle* vehicle, bool state) override;
  bool OnTrailerAttached(zavo::IVehicle* vehicle, zavo::IVehicle* trailer, bool attached) override;
  void OnVehicleDamage(zavo::IVehicle* vehicle, float bodyHealthLoss, float engineHealthLoss) override;
  void OnPlayerEnterColshape(zavo::IPlayer* player, zavo::IColshape* colshape) override;
  void OnPlayerExitColshape(zavo::IPlayer* player, zavo::IColshape* colshape) override;
  void OnPlayerEnterCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) override;
  void OnPlayerExitCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) override;
  bool OnLocalEvent(std::uint64_t eventHash, const zavo::args_t& args) override;
  void OnTick() override;
  void OnServerShutdown() override;
  void OnReceiveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                    const zavo::args_t& args) override;
  void OnResolveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                    const zavo::args_t& values) override;
  void OnRejectRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                   std::uint8_t reason) override;
};

}  // namespace bridge
