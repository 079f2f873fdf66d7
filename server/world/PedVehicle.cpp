// A ped's side of the vehicle seats: the seat table and the controller rule
// belong to the vehicle.

#include "server/world/Ped.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace qor {

Entity* Ped::OccupySeat(Entity& vehicle, Entity* occupant, std::uint8_t seat) {
  return static_cast<Vehicle&>(vehicle).SetOccupantAt(occupant, seat);
}

void Ped::HandVehicleControl(Entity& vehicle, Player* player) {
  // Control of the vehicle moves along the whole towing chain.
  static_cast<Vehicle&>(vehicle).SetController(player, 1);
}

}  // namespace qor
