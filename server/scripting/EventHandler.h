#pragma once
// The JavaScript event handler: the one handler bundle through which server
// events reach the scripts. Script mode registers it before any other handler,
// so scripts see every event first. Each operation turns its native values
// into script values (entities into their script objects, argument cells by
// ConvertArguments) and hands them to the listeners in the event store.
// Entity creation makes the entity's script object, entity destruction clears
// the entity from its script collection (`qor.vehicles` ...) and unties the
// object. The tick turns the runtime's event loop once without waiting, so
// script timers and I/O callbacks run between the main loop's iterations.

#include <v8.h>

#include <array>

#include "zavo/IEventHandler.h"

struct uv_loop_s;

namespace js {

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
  // The process-wide instance, created on first use.
  static EventHandler& GetInstance();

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
  bool OnLocalEvent(std::uint64_t eventHash, const zavo::args_t& args) override;
  void OnVehicleDeath(zavo::IVehicle* vehicle, std::uint32_t reason, zavo::IPlayer* killer) override;
  void OnVehicleSirenToggle(zavo::IVehicle* vehicle, bool state) override;
  void OnVehicleHornToggle(zavo::IVehicle* vehicle, bool state) override;
  bool OnTrailerAttached(zavo::IVehicle* vehicle, zavo::IVehicle* trailer, bool attached) override;
  void OnVehicleDamage(zavo::IVehicle* vehicle, float bodyHealthLoss, float engineHealthLoss) override;
  void OnPlayerEnterColshape(zavo::IPlayer* player, zavo::IColshape* colshape) override;
  void OnPlayerExitColshape(zavo::IPlayer* player, zavo::IColshape* colshape) override;
  void OnPlayerEnterCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) override;
  void OnPlayerExitCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) override;
  void OnTick() override;
  void OnServerShutdown() override;
  void OnReceiveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                    const zavo::args_t& args) override;
  void OnResolveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                    const zavo::args_t& values) override;
  void OnRejectRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                   std::uint8_t reason) override;

 private:
  EventHandler() = default;

  // A text made once and kept ("disconnect", "rgsc" ...).
  v8::Local<v8::Value> Kept(v8::Isolate* isolate, std::size_t index);
  // The script collection of a kind under `qor`, looked up until found, then kept.
  v8::Local<v8::Object> Collection(v8::Isolate* isolate, v8::Local<v8::Context> context, std::size_t kind);

  v8::Isolate* isolate_ = nullptr;  // both taken on the first tick
  uv_loop_s* loop_ = nullptr;
  std::array<v8::Eternal<v8::String>, 6> texts_;
  std::array<v8::Eternal<v8::Object>, 11> collections_;
};

}  // namespace js
