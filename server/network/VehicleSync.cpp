// What clients report from vehicles: a passenger's own state in any seat
// (142), the driver's vehicle movement and state (144), and the empty
// vehicles the server lets a client control (146). Reports from a seat the
// server has not given the player yet are entries: the enter events run and
// the seat is taken before the report's data applies.

#include "raknet/BitStreamView.h"
#include "server/ConfigKeys.h"
#include "server/PluginManager.h"
#include "server/ServerConfig.h"
#include "server/network/SyncCache.h"
#include "server/network/SyncHandlers.h"
#include "server/network/SyncReaders.h"
#include "server/network/SyncRelays.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

// Flag bits come in separate words: the first four belong to a vehicle report, the kOccupant pair
// to the second word a driver report carries when kHasOccupant is set, the kPassenger pair to a
// passenger report. Equal values such as 0x0004 therefore don't clash, but each must be tested
// only against its own word.
constexpr std::uint16_t kHasMovement = 0x0001;
constexpr std::uint16_t kHasRotation = 0x0002;
constexpr std::uint16_t kHasOccupant = 0x0800;
constexpr std::uint16_t kHasTowing = 0x1000;
constexpr std::uint16_t kOccupantWeapon = 0x0004;
constexpr std::uint16_t kOccupantPedState = 0x0008;
constexpr std::uint16_t kPassengerWeapon = 0x0004;
constexpr std::uint16_t kPassengerPedState = 0x0008;
constexpr std::uint16_t kNoVehicle = 0xFFFF;
constexpr float kDegreesPerRadian = 57.2957764f;

// The setting is read on the first call and kept until the process ends, so a later change of the
// configuration has no effect. Without a configuration the answer is true.
bool RefusedDriverWeaponStops() {
  static const bool stops = [] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr ? config->GetBool(config->GetDocument(), config_key::kRefusedDriverWeaponStops, true)
                             : true;
  }();
  return stops;
}

// Callers pass the vehicle's current value, so a component that the read leaves untouched keeps
// what the vehicle already had.
_vector3<float> ReadVector(RakNet::BitStreamView& in, _vector3<float> v) {
  in.Read(v.x);
  in.Read(v.y);
  in.Read(v.z);
  return v;
}

void ForgetAcceptedSeat(std::uint16_t id) { SyncCache::Get(id).acceptedVehicle.exchange(kNoVehicle); }

// A plug-in may destroy the vehicle inside an event; the handling ends then.
class LiveVehicle {
 public:
  explicit LiveVehicle(Vehicle& vehicle) : vehicle_(vehicle), id_(vehicle.GetId()), serial_(vehicle.GetUniqueId()) {}
  // The address is compared before anything is dereferenced, and only the registry's pointer is
  // followed, so the check works after the vehicle is gone. The serial tells apart a new vehicle
  // that got the same id and the same address.
  bool Alive() const {
    const Vehicle* now = EntityRegistry<Vehicle>::Get().At(id_);
    return now == &vehicle_ && now->GetUniqueId() == serial_ && !now->IsDestroyed();
  }

 private:
  Vehicle& vehicle_;
  std::uint16_t id_;
  std::uint64_t serial_;
};

// Whether the report from `seat` of `vehicle` may apply: the player holds
// the seat, or takes it now.
bool CheckSeat(Player& player, Vehicle& vehicle, std::uint8_t seat, bool passenger) {
  const std::uint16_t id = player.GetId();
  // The usual case: the seat is already held, so no event runs.
  if (player.GetVehicleState() == Player::kSeated && player.GetVehicle() == &vehicle && player.GetSeat() == seat)
    return true;
  // A report sent while the player is leaving this very seat must not seat him again, so it is
  // dropped.
  if (player.GetVehicleState() == Player::kLeaving && player.GetRememberedVehicle() == &vehicle &&
      player.GetRememberedSeat() == seat) {
    ForgetAcceptedSeat(id);
    player.RequestVehicleExit();  // the server asks again
    return false;
  }
  Entity* occupant = vehicle.GetOccupantAt(seat);
  // Only another player blocks the seat; an occupant of another entity type does not stop the
  // entry.
  if (occupant != nullptr && occupant != &player && occupant->GetType() == entity_t::Player) {
    if (passenger) ForgetAcceptedSeat(id);
    player.BlockVehicleEntry(&vehicle, seat);
    return false;
  }
  // Taken before the first event, because the id and serial must be read while the vehicle surely
  // exists.
  const LiveVehicle live(vehicle);
  PluginManager& plugins = *PluginManager::GetInstance();
  plugins.OnPlayerStartEnterVehicle(&player, &vehicle, seat);
  if (!live.Alive()) return false;
  // The start event may have put the player into the leaving state; the seat is then remembered as
  // blocked and not taken.
  if (player.GetVehicleState() == Player::kLeaving) {
    player.RememberBlockedSeat(&vehicle, seat);
    return false;
  }
  player.SetVehicleSeat(&vehicle, seat, Player::kSeated);
  plugins.OnPlayerEnterVehicle(&player, &vehicle, seat);
  // The enter event can destroy the vehicle or start an exit too, so both are checked again before
  // the caller applies the report.
  return live.Alive() && player.GetVehicleState() != Player::kLeaving;
}

// Movement, rotation, state parts and towing of one vehicle report; false
// when the towing it names cannot be applied.
bool ApplyVehicleReport(Vehicle& vehicle, RakNet::BitStreamView& in, std::uint16_t flags) {
  // The parts are read in the order the packet holds them, and a part without its flag takes no
  // bytes. Reading one out of turn would shift everything after it.
  if (flags & kHasMovement) {
    const _vector3<float> position = ReadVector(in, vehicle.GetPosition());
    const _vector3<float> velocity = ReadVector(in, vehicle.GetVelocity());
    vehicle.StoreReportedMovement(position, velocity);
  }
  if (flags & kHasRotation) {
    const _vector3<float> current = vehicle.GetRotation();
    // Reports carry radians while the vehicle keeps degrees: a stored 90 becomes about 1.5708 here
    // and 90 again below. Converting the current rotation first gives ReadVector a start value in
    // the packet's unit.
    _vector3<float> radians{current.x / kDegreesPerRadian, current.y / kDegreesPerRadian,
                            current.z / kDegreesPerRadian};
    radians = ReadVector(in, radians);
    const _vector3<float> degrees{radians.x * kDegreesPerRadian, radians.y * kDegreesPerRadian,
                                  radians.z * kDegreesPerRadian};
    vehicle.StoreReportedRotation(degrees, ReadVector(in, vehicle.GetSecondVector()));
    vehicle.SetQuaternion(Vehicle::QuaternionFromRotation(degrees));
  }
  ReadVehicleSyncState(vehicle.StateParts(), vehicle.SyncData(), vehicle.SyncExtras(), in, flags);
  if (flags & kHasTowing) {
    // The towing value was filled in by the state read just above, so this must stay after it.
    const std::uint16_t towerId = DecodeTrailerId(vehicle.StateParts().towing);
    Vehicle* current = vehicle.GetTower();
    if (towerId != kNoVehicle) {
      if (current == nullptr || current->GetId() != towerId) {
        Vehicle* tower = EntityRegistry<Vehicle>::Get().At(towerId);
        // False makes the handlers stop without a relay, though the movement, rotation and state
        // already stored remain.
        if (tower == nullptr || !vehicle.SetTraileredBy(tower)) return false;
      }
    } else if (current != nullptr) {
      vehicle.SetTraileredBy(nullptr);
    }
  }
  return true;
}

}  // namespace

void HandlePassengerSync(RakNet::Packet& packet) {
  if (packet.length == 0) return;
  const std::uint16_t id = packet.guid.systemIndex;
  Player* player = EntityRegistry<Player>::Get().At(id);
  if (player == nullptr) return;
  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint16_t vehicleId = kNoVehicle;
  std::uint8_t seat = 0;
  in.Read(vehicleId);
  in.Read(seat);
  // One byte between the seat and the flags is skipped; without this the flags would be read a
  // byte too early.
  in.IgnoreBytes(1);
  Vehicle* vehicle = EntityRegistry<Vehicle>::Get().At(vehicleId);
  if (vehicle == nullptr || !CheckSeat(*player, *vehicle, seat, true)) return;

  std::uint16_t flags = 0;
  in.Read(flags);
  if (flags & kPassengerWeapon) {
    std::uint32_t weapon = 0;
    std::uint16_t ammo = 0;
    in.Read(weapon);
    in.Read(ammo);
    // A refused weapon ends the handling: the ped state behind it is not read and nothing is
    // relayed.
    if (!player->SyncCurrentWeapon(weapon, ammo)) return;
  }
  if (flags & kPassengerPedState) ReadPedSyncData(player->SyncState(), in);

  // A packet with preHandled 1 still had its state applied above; only the relay is left out, so
  // receivers don't get it twice.
  if (packet.preHandled == 1 || player->IsOutgoingSyncDisabled()) return;
  if (IsThreadedSyncMode()) {
    SyncCacheEntry& entry = SyncCache::Get(id);
    entry.acceptedVehicle.exchange(vehicleId);
    entry.acceptedSeat.exchange(seat);
  }
  RelayPassengerSync(*player, id, packet);
}

void HandleDriverSync(RakNet::Packet& packet) {
  if (packet.length == 0) return;
  const std::uint16_t id = packet.guid.systemIndex;
  Player* player = EntityRegistry<Player>::Get().At(id);
  if (player == nullptr) return;
  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint16_t vehicleId = kNoVehicle;
  std::uint16_t flags = 0;
  in.Read(vehicleId);
  in.Read(flags);
  Vehicle* vehicle = EntityRegistry<Vehicle>::Get().At(vehicleId);
  // The driver's seat is 0, so the packet carries no seat number.
  if (vehicle == nullptr || !CheckSeat(*player, *vehicle, 0, false)) return;
  if (!ApplyVehicleReport(*vehicle, in, flags)) return;

  std::uint32_t weapon = 0;
  if (flags & kHasOccupant) {
    std::uint16_t occupant = 0;
    in.Read(occupant);
    if (occupant & kOccupantWeapon) {
      std::uint16_t ammo = 0;
      in.Read(weapon);
      in.Read(ammo);
      // With the setting off, a refused weapon does not end the handling: the ped state is still
      // read and the report relayed.
      if (!player->SyncCurrentWeapon(weapon, ammo) && RefusedDriverWeaponStops()) return;
    }
    if (occupant & kOccupantPedState) ReadPedSyncData(player->SyncState(), in);
  }

  if (packet.preHandled == 1 || player->IsOutgoingSyncDisabled()) return;
  if (IsThreadedSyncMode()) {
    SyncCacheEntry& entry = SyncCache::Get(id);
    entry.acceptedVehicle.exchange(vehicleId);
    entry.acceptedSeat.exchange(0);
    // Zero means the report named no weapon, so the last accepted one stays for SyncThreadDriver
    // to compare with.
    if (weapon != 0) entry.acceptedWeapon.exchange(weapon);
  }
  RelayDriverSync(*player, id, packet);
}

void HandleUnoccupiedVehicleSync(RakNet::Packet& packet) {
  if (packet.length == 0) return;
  const std::uint16_t id = packet.guid.systemIndex;
  Player* player = EntityRegistry<Player>::Get().At(id);
  if (player == nullptr) return;
  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint8_t count = 0;
  in.Read(count);
  // The relay sends the packet whole, so one bad record stops it for all. With three records and
  // the second refused, the first has been applied, the third is not read and nobody receives the
  // packet.
  for (unsigned record = 0; record < count; ++record) {
    std::uint16_t vehicleId = kNoVehicle;
    if (!in.Read(vehicleId)) return;
    Vehicle* vehicle = EntityRegistry<Vehicle>::Get().At(vehicleId);
    // Only the player who controls the vehicle may move it; control can pass to another player
    // while a report is on its way.
    if (vehicle == nullptr || vehicle->GetControllerId() != id) return;
    std::uint16_t flags = 0;
    in.Read(flags);
    if (!ApplyVehicleReport(*vehicle, in, flags)) return;
  }
  if (packet.preHandled != 1 && !player->IsOutgoingSyncDisabled()) RelayUnoccupiedVehicleSync(*player, id, packet);
}

// Relays without reading the payload; the seat, weapon and ped state are handled by
// HandlePassengerSync on the main thread.
bool SyncThreadPassenger(RakNet::Packet& packet, SyncCacheEntry& sender) {
  SyncThreadRelayPassengerSync(sender, packet.guid.systemIndex, packet);
  return true;
}

// Returns false, with nothing relayed, when the main thread has to decide; true once the relay is
// done.
bool SyncThreadDriver(RakNet::Packet& packet, SyncCacheEntry& sender) {
  // Only what the main thread would relay: a report that changes the weapon
  // or names a tower needs the main thread's checks first.
  RakNet::BitStreamView in = PayloadOf(packet);
  std::uint16_t vehicleId = 0;
  std::uint16_t flags = 0;
  in.Read(vehicleId);
  in.Read(flags);
  if (flags & kHasTowing) return false;
  if (flags & kHasOccupant) {
    // Each part is two vectors of three 4-byte floats, 24 bytes, matching what ApplyVehicleReport
    // reads. A change to either layout must be made in both places.
    if (flags & kHasMovement) in.IgnoreBytes(24);
    if (flags & kHasRotation) in.IgnoreBytes(24);
    VehicleStateParts parts;
    VehicleSyncData data;
    VehicleSyncExtras extras;
    // The state is read into throwaway objects just to move the reader to the occupant's flags;
    // the vehicle itself is left to the main thread.
    ReadVehicleSyncState(parts, data, extras, in, flags);
    std::uint16_t occupant = 0;
    in.Read(occupant);
    if (occupant & kOccupantWeapon) {
      std::uint32_t weapon = 0;
      in.Read(weapon);
      // HandleDriverSync stores this value on the main thread, so a new weapon goes that way once
      // and later reports with it can be relayed here.
      if (weapon != sender.acceptedWeapon.load(std::memory_order_relaxed)) return false;
    }
  }
  SyncThreadRelayDriverSync(sender, packet.guid.systemIndex, packet);
  return true;
}

}  // namespace qor
