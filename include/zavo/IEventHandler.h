#pragma once
// Event handler interfaces. A plug-in hands the server one bundle
// (IEventHandler) whose getters return the handler of each kind it implements,
// or null. One object may derive from the bundle and every handler kind and
// return itself from its getters.
//
// The declaration order of the virtual operations is the slot order of the
// plug-in ABI: never reorder, insert or remove an operation. Operations
// without a result do nothing by default, so a handler overrides only what it
// needs; the three with a result must be implemented. None of these classes
// has a virtual destructor (it would take slots): objects are never deleted
// through these interfaces.
//
// Every handler is called on the server's main thread, in registration order.

#include <cstdint>
#include <string>

#include "zavo/Arguments.h"
#include "zavo/Forward.h"

namespace zavo {

class IEntityHandler {
 public:
  virtual void OnEntityCreated(IEntity* entity) {}
  virtual void OnEntityDestroyed(IEntity* entity) {}
  virtual void OnEntityModelChange(IEntity* entity, std::uint32_t oldModel) {}

 protected:
  ~IEntityHandler() = default;
};

class IPlayerHandler {
 public:
  virtual void OnPlayerJoin(IPlayer* player) {}
  virtual void OnPlayerReady(IPlayer* player) {}
  // exitType: 0 disconnected, 1 timed out, 2 kicked; reason is null or NUL-terminated.
  virtual void OnPlayerQuit(IPlayer* player, std::uint8_t exitType, const char* reason) {}
  // Command and chat texts are UTF-16 as the client sent them.
  virtual void OnPlayerCommand(IPlayer* player, const std::u16string& command) {}
  virtual void OnPlayerChat(IPlayer* player, const std::u16string& text) {}
  virtual void OnPlayerDeath(IPlayer* player, std::uint32_t reason, IPlayer* killer) {}
  virtual void OnPlayerSpawn(IPlayer* player) {}
  virtual void OnPlayerDamage(IPlayer* player, float healthLoss, float armorLoss) {}
  virtual void OnPlayerWeaponChange(IPlayer* player, std::uint32_t oldWeapon, std::uint32_t newWeapon) {}
  virtual void OnPlayerRemoteEvent(IPlayer* player, std::uint64_t eventHash, const args_t& args) {}
  // Reserved: never raised.
  virtual void OnPlayerReservedEvent(IPlayer* player, std::uint64_t a, std::uint64_t b) {}
  virtual void OnPlayerClientByte(IPlayer* player, std::uint8_t value) {}
  virtual void OnPlayerStartEnterVehicle(IPlayer* player, IVehicle* vehicle, std::uint8_t seat) {}
  virtual void OnPlayerEnterVehicle(IPlayer* player, IVehicle* vehicle, std::uint8_t seat) {}
  virtual void OnPlayerStartExitVehicle(IPlayer* player, IVehicle* vehicle) {}
  virtual void OnPlayerExitVehicle(IPlayer* player, IVehicle* vehicle) {}

 protected:
  ~IPlayerHandler() = default;
};

class IVehicleHandler {
 public:
  virtual void OnVehicleDeath(IVehicle* vehicle, std::uint32_t reason, IPlayer* killer) {}
  virtual void OnVehicleSirenToggle(IVehicle* vehicle, bool state) {}
  virtual void OnVehicleHornToggle(IVehicle* vehicle, bool state) {}
  // Return false to refuse the change.
  virtual bool OnTrailerAttached(IVehicle* vehicle, IVehicle* trailer, bool attached) = 0;
  virtual void OnVehicleDamage(IVehicle* vehicle, float bodyHealthLoss, float engineHealthLoss) {}

 protected:
  ~IVehicleHandler() = default;
};

class IColshapeHandler {
 public:
  virtual void OnPlayerEnterColshape(IPlayer* player, IColshape* colshape) {}
  virtual void OnPlayerExitColshape(IPlayer* player, IColshape* colshape) {}

 protected:
  ~IColshapeHandler() = default;
};

class ICheckpointHandler {
 public:
  virtual void OnPlayerEnterCheckpoint(IPlayer* player, ICheckpoint* checkpoint) {}
  virtual void OnPlayerExitCheckpoint(IPlayer* player, ICheckpoint* checkpoint) {}

 protected:
  ~ICheckpointHandler() = default;
};

// Reserved: the server never collects nor raises blip handlers.
class IBlipHandler {
 public:
  virtual void OnBlipReserved1(std::uintptr_t a, std::uintptr_t b) {}
  virtual void OnBlipReserved2(std::uintptr_t a, std::uintptr_t b) {}

 protected:
  ~IBlipHandler() = default;
};

// Reserved: the server never collects nor raises this kind.
class IReservedHandler {
 public:
  virtual void OnReserved1(std::uintptr_t a, std::uintptr_t b) {}
  virtual void OnReserved2(std::uintptr_t a, std::uintptr_t b) {}

 protected:
  ~IReservedHandler() = default;
};

class ITickHandler {
 public:
  virtual void OnTick() {}

 protected:
  ~ITickHandler() = default;
};

class ILocalEventHandler {
 public:
  // Return true when handled: later handlers are then not asked.
  virtual bool OnLocalEvent(std::uint64_t eventHash, const args_t& args) = 0;

 protected:
  ~ILocalEventHandler() = default;
};

class IConnectionHandler {
 public:
  // platform: 0 rgsc, 1 steam, 2 epic. Return false to refuse the connection.
  virtual bool OnIncomingConnection(const std::string& ip, const std::string& serial,
                                    const std::string& socialClubName, std::uint64_t socialClubId,
                                    std::uint8_t platform) = 0;

 protected:
  ~IConnectionHandler() = default;
};

// Reserved: collected but never raised by the server.
class IDebugHandler {
 public:
  virtual void OnDebugEvent(std::uint32_t code, std::uintptr_t value) {}

 protected:
  ~IDebugHandler() = default;
};

class IServerHandler {
 public:
  virtual void OnServerShutdown() {}

 protected:
  ~IServerHandler() = default;
};

class IRpcHandler {
 public:
  virtual void OnReceiveRpc(IPlayer* player, std::uint64_t procedureHash, std::int32_t callId, const args_t& args) {}
  virtual void OnResolveRpc(IPlayer* player, std::uint64_t procedureHash, std::int32_t callId, const args_t& values) {}
  // reason: 0 timed out, 1 cancelled by the server, 2 the player left, 3 rejected by the client.
  virtual void OnRejectRpc(IPlayer* player, std::uint64_t procedureHash, std::int32_t callId, std::uint8_t reason) {}

 protected:
  ~IRpcHandler() = default;
};

// The bundle a plug-in registers with IMultiplayer::AddEventHandler.
class IEventHandler {
 public:
  virtual IEntityHandler* GetEntityHandler() { return nullptr; }
  virtual IPlayerHandler* GetPlayerHandler() { return nullptr; }
  virtual IVehicleHandler* GetVehicleHandler() { return nullptr; }
  virtual IColshapeHandler* GetColshapeHandler() { return nullptr; }
  virtual ICheckpointHandler* GetCheckpointHandler() { return nullptr; }
  virtual IBlipHandler* GetBlipHandler() { return nullptr; }          // never asked
  virtual IReservedHandler* GetReservedHandler() { return nullptr; }  // never asked
  virtual ITickHandler* GetTickHandler() { return nullptr; }
  virtual ILocalEventHandler* GetLocalEventHandler() { return nullptr; }
  virtual IConnectionHandler* GetConnectionHandler() { return nullptr; }
  virtual IDebugHandler* GetDebugHandler() { return nullptr; }
  virtual IServerHandler* GetServerHandler() { return nullptr; }
  virtual IRpcHandler* GetRpcHandler() { return nullptr; }

 protected:
  ~IEventHandler() = default;
};

}  // namespace zavo
