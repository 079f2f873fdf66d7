/*
 * Turns server events into calls of managed methods. Each override reduces its objects to
 * identifiers and plain values, then goes through Forward, which drops the event when the slot is
 * empty; the overrides that need an answer fetch the delegate themselves and choose a default. The
 * constructor has to run before the runtime starts, because it installs the binder that fills the
 * slots. Events that arrive between registration and binding are therefore dropped without harm.
 */
#include "server/ScriptingSharp/EventHandler.h"

#include "server/ScriptingSharp/Bridge.h"
#include "server/ScriptingSharp/Delegates.h"
#include "server/ScriptingSharp/RuntimeBootstrap.h"
#include "zavo/ICheckpoint.h"
#include "zavo/IColshape.h"
#include "zavo/IPlayer.h"
#include "zavo/IVehicle.h"

namespace bridge {

namespace {

// Stands for "no entity" in every identifier passed to managed code, as 65535; zero is not used
// for this.
constexpr std::uint16_t kNoEntity = 0xFFFF;

// Accepts null, so optional participants such as a killer need no test at the call site.
std::uint16_t IdOf(const zavo::IEntity* entity) noexcept { return entity != nullptr ? entity->GetId() : kNoEntity; }
// Needs a real entity, unlike IdOf: the type is read through the pointer without a null test.
std::uint8_t KindOf(const zavo::IEntity* entity) noexcept { return static_cast<std::uint8_t>(entity->GetType()); }

// The cells of a list, null when it is empty.
const zavo::arg_t* CellsOf(const zavo::args_t& args) noexcept { return args.count != 0 ? args.args : nullptr; }

// The function delegate_binder points to; it is called once the runtime can resolve methods, with
// the host handle and domain it needs.
void BindThroughHandler(void* host_handle, std::uint32_t domain_id) { BindDelegates(host_handle, domain_id); }

// Calls the slot's managed method when it is bound.
template <class Fn, class... Args>
void Forward(Slot slot, Args... args) {
  // The slot is read once and the same pointer is tested and called. Fn must be the signature
  // belonging to the slot, since Delegate only casts and the compiler cannot notice a mismatch.
  // The arguments convert to the parameter types of Fn in the call.
  if (const Fn method = Delegate<Fn>(slot)) method(args...);
}

}  // namespace

EventHandler::EventHandler() {
  // Register relies on this assignment: it creates the object without keeping the result of new
  // and then passes the global on.
  handler = this;
  // Empties the slots before the binder is installed, so that no entry point from before this
  // handler remains callable.
  ClearDelegates();
  delegate_binder = &BindThroughHandler;
}

void EventHandler::OnEntityCreated(zavo::IEntity* entity) {
  // The arguments are computed before Forward looks at the slot, so the entity must be valid even
  // while no managed method is bound.
  Forward<managed::EntityEvent>(kOnEntityCreated, KindOf(entity), IdOf(entity));
}
void EventHandler::OnEntityDestroyed(zavo::IEntity* entity) {
  Forward<managed::EntityEvent>(kOnEntityDestroyed, KindOf(entity), IdOf(entity));
}
void EventHandler::OnEntityModelChange(zavo::IEntity* entity, std::uint32_t oldModel) {
  Forward<managed::EntityModelChange>(kOnEntityModelChange, KindOf(entity), IdOf(entity), oldModel);
}

bool EventHandler::OnIncomingConnection(const std::string& ip, const std::string& serial,
                                        const std::string& socialClubName, std::uint64_t socialClubId,
                                        std::uint8_t platform) {
  const auto method = Delegate<managed::IncomingConnection>(kOnIncomingConnection);
  // Without managed code nobody can object, so the connection is accepted.
  if (method == nullptr) return true;
  // Managed code answers 0 to accept and any other value to refuse, hence the comparison. The
  // strings go over as pointer and byte length and belong to the caller, so managed code has to
  // copy what it wants to keep after returning.
  return method(ip.data(), static_cast<std::uint32_t>(ip.size()), serial.data(),
                static_cast<std::uint32_t>(serial.size()), socialClubName.data(),
                static_cast<std::uint32_t>(socialClubName.size()), socialClubId, platform) == 0;
}

// Managed code learns of a new player when he is ready, not at the join.
void EventHandler::OnPlayerJoin(zavo::IPlayer*) {}

void EventHandler::OnPlayerQuit(zavo::IPlayer* player, std::uint8_t exitType, const char* reason) {
  // The reason goes over as a bare pointer without a length, unlike the other texts, so its end
  // has to be found from the text itself.
  Forward<managed::PlayerQuit>(kOnPlayerQuit, IdOf(player), exitType, reason);
}
void EventHandler::OnPlayerReady(zavo::IPlayer* player) {
  Forward<managed::PlayerEvent>(kOnPlayerReady, IdOf(player));
}
void EventHandler::OnPlayerCommand(zavo::IPlayer* player, const std::u16string& command) {
  // The length counts UTF-16 units, not characters: a command with one emoji outside the basic
  // plane counts 2 for it.
  Forward<managed::PlayerText>(kOnPlayerCommand, IdOf(player), command.data(),
                               static_cast<std::uint32_t>(command.size()));
}
void EventHandler::OnPlayerChat(zavo::IPlayer* player, const std::u16string& text) {
  Forward<managed::PlayerText>(kOnPlayerChat, IdOf(player), text.data(), static_cast<std::uint32_t>(text.size()));
}
void EventHandler::OnPlayerStartEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat) {
  Forward<managed::PlayerSeat>(kOnPlayerStartEnterVehicle, IdOf(player), IdOf(vehicle), seat);
}
void EventHandler::OnPlayerEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat) {
  Forward<managed::PlayerSeat>(kOnPlayerEnterVehicle, IdOf(player), IdOf(vehicle), seat);
}
void EventHandler::OnPlayerStartExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) {
  Forward<managed::PlayerPair>(kOnPlayerStartExitVehicle, IdOf(player), IdOf(vehicle));
}
void EventHandler::OnPlayerExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) {
  Forward<managed::PlayerPair>(kOnPlayerExitVehicle, IdOf(player), IdOf(vehicle));
}
void EventHandler::OnPlayerDeath(zavo::IPlayer* player, std::uint32_t reason, zavo::IPlayer* killer) {
  // A death without a killer passes null here, and managed code sees 65535 as the killer.
  Forward<managed::Death>(kOnPlayerDeath, IdOf(player), reason, IdOf(killer));
}
void EventHandler::OnPlayerSpawn(zavo::IPlayer* player) { Forward<managed::PlayerEvent>(kOnPlayerSpawn, IdOf(player)); }
void EventHandler::OnPlayerDamage(zavo::IPlayer* player, float healthLoss, float armorLoss) {
  Forward<managed::Damage>(kOnPlayerDamage, IdOf(player), healthLoss, armorLoss);
}
void EventHandler::OnPlayerWeaponChange(zavo::IPlayer* player, std::uint32_t oldWeapon, std::uint32_t newWeapon) {
  Forward<managed::WeaponChange>(kOnPlayerWeaponChange, IdOf(player), oldWeapon, newWeapon);
}
void EventHandler::OnPlayerRemoteEvent(zavo::IPlayer* player, std::uint64_t eventHash, const zavo::args_t& args) {
  // The count is narrowed to 32 bits for this signature, while OnLocalEvent passes it as 64 bits.
  // The cells are lent for the duration of the call.
  Forward<managed::RemoteEvent>(kOnPlayerRemoteEvent, IdOf(player), eventHash, static_cast<std::uint32_t>(args.count),
                                CellsOf(args));
}

void EventHandler::OnVehicleDeath(zavo::IVehicle* vehicle, std::uint32_t reason, zavo::IPlayer* killer) {
  Forward<managed::Death>(kOnVehicleDeath, IdOf(vehicle), reason, IdOf(killer));
}
void EventHandler::OnVehicleSirenToggle(zavo::IVehicle* vehicle, bool state) {
  // The state crosses as a byte of 0 or 1, since the managed signature has no bool.
  Forward<managed::VehicleToggle>(kOnVehicleSirenToggle, IdOf(vehicle), static_cast<std::uint8_t>(state));
}
void EventHandler::OnVehicleHornToggle(zavo::IVehicle* vehicle, bool state) {
  Forward<managed::VehicleToggle>(kOnVehicleHornToggle, IdOf(vehicle), static_cast<std::uint8_t>(state));
}
bool EventHandler::OnTrailerAttached(zavo::IVehicle* vehicle, zavo::IVehicle* trailer, bool attached) {
  // One managed method serves both directions: with trailer 12, attaching sends 12 and detaching
  // sends 65535, even if the trailer pointer is set.
  Forward<managed::TrailerAttached>(kOnTrailerAttached, IdOf(vehicle), attached ? IdOf(trailer) : kNoEntity);
  // The managed method returns nothing, so it cannot veto the change and the answer is the same
  // with or without it.
  return true;
}
void EventHandler::OnVehicleDamage(zavo::IVehicle* vehicle, float bodyHealthLoss, float engineHealthLoss) {
  Forward<managed::Damage>(kOnVehicleDamage, IdOf(vehicle), bodyHealthLoss, engineHealthLoss);
}

void EventHandler::OnPlayerEnterColshape(zavo::IPlayer* player, zavo::IColshape* colshape) {
  // The pair signature carries two bare identifiers with no kind, so only the slot tells managed
  // code that the second one is a colshape and not a vehicle or checkpoint.
  Forward<managed::PlayerPair>(kOnPlayerEnterColshape, IdOf(player), IdOf(colshape));
}
void EventHandler::OnPlayerExitColshape(zavo::IPlayer* player, zavo::IColshape* colshape) {
  Forward<managed::PlayerPair>(kOnPlayerExitColshape, IdOf(player), IdOf(colshape));
}
void EventHandler::OnPlayerEnterCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) {
  Forward<managed::PlayerPair>(kOnPlayerEnterCheckpoint, IdOf(player), IdOf(checkpoint));
}
void EventHandler::OnPlayerExitCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) {
  Forward<managed::PlayerPair>(kOnPlayerExitCheckpoint, IdOf(player), IdOf(checkpoint));
}

bool EventHandler::OnLocalEvent(std::uint64_t eventHash, const zavo::args_t& args) {
  const auto method = Delegate<managed::LocalEvent>(kOnLocalEvent);
  // Unbound means not handled.
  if (method == nullptr) return false;
  // Any nonzero byte from managed code counts as handled.
  return method(eventHash, args.count, CellsOf(args)) != 0;
}

// Runs on every tick; while the slot is unbound it costs one pointer test.
void EventHandler::OnTick() { Forward<managed::Notice>(kTick); }
// Only forwards the notice: the slots stay bound and the handler stays registered.
void EventHandler::OnServerShutdown() { Forward<managed::Notice>(kUnload); }

void EventHandler::OnReceiveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                                const zavo::args_t& args) {
  // Receiving and resolving share one signature, so the slot alone separates an incoming request
  // from the answer to an earlier call.
  Forward<managed::Rpc>(kOnReceiveRpc, IdOf(player), procedureHash, callId, static_cast<std::uint32_t>(args.count),
                        CellsOf(args));
}
void EventHandler::OnResolveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                                const zavo::args_t& values) {
  Forward<managed::Rpc>(kOnResolveRpc, IdOf(player), procedureHash, callId,
                        static_cast<std::uint32_t>(values.count), CellsOf(values));
}
void EventHandler::OnRejectRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                               std::uint8_t reason) {
  // A rejection passes a reason byte in place of the count and cells.
  Forward<managed::RejectRpc>(kOnRejectRpc, IdOf(player), procedureHash, callId, reason);
}

}  // namespace bridge
