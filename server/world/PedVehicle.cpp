// A ped's side of the vehicle seats: the seat table and the controller rule
// belong to the vehicle kind and land with it. Until then a vehicle keeps no
// seat table (nobody is ever found in a seat) and its controller moves
// without its trailers.

#include "server/world/Player.h"
#include "server/world/Ped.h"

namespace qor {

// Lands with the vehicle feature.
Entity* Ped::OccupySeat(Entity&, Entity*, std::uint8_t) { return nullptr; }

// Lands with the vehicle feature (which also moves the trailers' control).
void Ped::HandVehicleControl(Entity& vehicle, Player* player) {
  if (player != nullptr) {
    vehicle.SetController(player->GetId(), 1);
  } else {
    vehicle.SetController(Entity::kNoController, 0);
  }
}

}  // namespace qor
