// A vehicle's seats and the controller rule that follows its occupants, the
// dimension change that carries them along, and the vehicle's end.

#include <exception>
#include <iostream>

#include "server/PluginManager.h"
#include "server/common/Console.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Ped.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

bool IsPlayer(const Entity* e) { return e != nullptr && e->GetType() == entity_t::Player; }
bool IsPed(const Entity* e) { return e != nullptr && e->GetType() == entity_t::Ped; }

// A player who may be handed control by an occupant change.
bool MayTakeControl(const Player* player) { return player != nullptr && player->CanRequestEntityControl(); }

// The player whose client simulates an occupant: the player himself, or a
// ped's controlling player.
Player* ControllingPlayerOf(Entity* occupant) {
  if (IsPlayer(occupant)) return static_cast<Player*>(occupant);
  if (IsPed(occupant)) return static_cast<Ped*>(occupant)->GetController();
  return nullptr;
}

// The vehicle goes on whatever a plug-in does while it is taken apart: an
// exception of a handler is reported and the teardown continues.
template <class Raise>
void RaiseDuringTeardown(Raise&& raise) noexcept {
  try {
    raise();
  } catch (const std::exception& error) {
    std::cout << ErrorPrefix() << "A plug-in failed while a vehicle was destroyed: " << error.what() << std::endl;
  } catch (...) {
    std::cout << ErrorPrefix() << "A plug-in failed while a vehicle was destroyed." << std::endl;
  }
}

}  // namespace

Entity* Vehicle::AsEntity(Player* player) { return player; }

Player* Vehicle::GetController() const { return EntityRegistry<Player>::Get().At(controller_); }

Entity* Vehicle::GetFirstOccupant() const {
  for (Entity* occupant : seats_) {
    if (occupant != nullptr) return occupant;
  }
  return nullptr;
}

std::vector<zavo::IEntity*> Vehicle::GetOccupants() const {
  std::vector<zavo::IEntity*> occupants;
  for (Entity* occupant : seats_) {
    if (occupant != nullptr) occupants.push_back(occupant);
  }
  return occupants;
}

Player* Vehicle::ScriptGetOccupant(std::uint8_t seat) const {
  Entity* occupant = GetOccupantAt(seat);
  return IsPlayer(occupant) ? static_cast<Player*>(occupant) : nullptr;
}

std::vector<Player*> Vehicle::ScriptGetOccupants() const {
  std::vector<Player*> players;
  for (Entity* occupant : seats_) {
    if (IsPlayer(occupant)) players.push_back(static_cast<Player*>(occupant));
  }
  return players;
}

void Vehicle::SetOccupant(std::uint8_t seat, zavo::IEntity* occupant) {
  if (occupant == nullptr) {
    SetOccupantAt(nullptr, seat);
  } else if (occupant->GetType() == entity_t::Player) {
    static_cast<Player*>(occupant)->PutIntoVehicle(this, seat);
  }
}

Entity* Vehicle::SetOccupantAt(Entity* occupant, std::uint8_t seat) {
  if (seat >= kSeats) return nullptr;
  if (occupant != nullptr && seats_[seat] == occupant) return occupant;
  Entity* previous = seats_[seat];
  seats_[seat] = occupant;
  Entity* first = GetFirstOccupant();

  if (occupant != nullptr && first == occupant) {
    // The new occupant sits in front of everyone else.
    if (IsPlayer(occupant)) {
      auto* player = static_cast<Player*>(occupant);
      if (seat == 0 || player->CanRequestEntityControl()) SetController(player, 1);
    } else if (IsPed(occupant)) {
      Player* controller = static_cast<Ped*>(occupant)->GetController();
      if (seat == 0) {
        SetController(controller, 1);
      } else if (MayTakeControl(controller)) {
        SetController(controller, 1);
      }
    }
    return previous;
  }

  // The seat was emptied, or the new occupant sits behind someone.
  if (previous == nullptr) return previous;
  const Player* previousController = ControllingPlayerOf(previous);
  if (previousController == nullptr || previousController->GetId() != controller_) return previous;

  if (first == nullptr) {
    // Empty: the tower's controller takes a towed vehicle, nobody the rest.
    Player* towing = towedBy_ != nullptr ? towedBy_->GetController() : nullptr;
    if (towing != nullptr) {
      SetController(towing, towedBy_->GetControllerFlag());
    } else {
      SetController(nullptr, 0);
    }
  } else {
    Player* next = ControllingPlayerOf(first);
    if (MayTakeControl(next)) SetController(next, 1);
  }
  return previous;
}

void Vehicle::SetController(Player* player, std::uint8_t flag) {
  const std::uint16_t id = player != nullptr ? player->GetId() : kNoController;
  Entity::SetController(id, player != nullptr ? flag : 0);
  // Down the towing chain, each trailer before its own trailers. The chain
  // has no loops (attaching refuses them), so this ends.
  const std::uint8_t trailerFlag = player != nullptr ? 1 : 0;
  std::vector<Vehicle*> pending(trailers_.rbegin(), trailers_.rend());
  while (!pending.empty()) {
    Vehicle* trailer = pending.back();
    pending.pop_back();
    trailer->Entity::SetController(id, trailerFlag);
    pending.insert(pending.end(), trailer->trailers_.rbegin(), trailer->trailers_.rend());
  }
}

void Vehicle::ScriptSetController(Player* player) {
  const Player* current = GetController();
  if (current == player) return;
  if (current != nullptr && current->GetVehicle() == this) return;
  SetController(player, 1);
}

namespace {

// Stores a dimension in an occupant without a message of its own: the
// vehicle's message carries the occupants along.
class DimensionWriter : public Entity {
 public:
  static void Store(Entity& entity, std::uint32_t dimension) { entity.*(&DimensionWriter::dimension_) = dimension; }
};

}  // namespace

void Vehicle::SetDimension(std::uint32_t dimension) {
  dimension_ = dimension;
  for (Entity* occupant : seats_) {
    if (occupant != nullptr) DimensionWriter::Store(*occupant, dimension);
  }
  createRecordValid_ = false;
  server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::SetEntityDimension);
  FixedFields fields;
  fields.Put(dimension).Put(kind_).Put(id_);
  fields.AppendTo(*record.stream);
  for (Entity* occupant : seats_) {
    if (occupant == nullptr) continue;
    FixedFields().Put(occupant->GetType()).Put(occupant->GetId()).AppendTo(*record.stream);
  }
  DeliverToAll(record, HIGH_PRIORITY, RELIABLE_ORDERED);
}

void Vehicle::EjectOccupants() {
  for (std::uint8_t seat = 0; seat < kSeats; ++seat) {
    Entity* occupant = seats_[seat];
    if (occupant == nullptr) continue;
    RaiseDuringTeardown([&] {
      if (IsPlayer(occupant)) {
        auto* player = static_cast<Player*>(occupant);
        PluginManager::GetInstance()->OnPlayerExitVehicle(player, this);
        // A handler may have changed the seats meanwhile.
        if (seats_[seat] == player && player->GetVehicle() == this) {
          player->SetVehicleSeat(nullptr, kNoSeat, Player::kOnFoot);
        }
      } else if (IsPed(occupant)) {
        auto* ped = static_cast<Ped*>(occupant);
        if (ped->GetVehicle() == this) ped->SetVehicleSeat(nullptr, kNoSeat, 0);
      }
    });
    // Whoever still sits here sits in a vehicle that is going away.
    seats_[seat] = nullptr;
  }
  // Players and peds whose seat was emptied under them (SetOccupant with
  // null) still name this vehicle; they stand where it stood. Players who
  // were refused an entry into it forget it, so that a later vehicle in the
  // same memory is not taken for it.
  RaiseDuringTeardown([this] {
    for (Entity* entity : EntityRegistry<Player>::Get().Live()) static_cast<Player*>(entity)->ForgetVehicle(this);
    for (Entity* entity : EntityRegistry<Ped>::Get().Live()) {
      auto* ped = static_cast<Ped*>(entity);
      if (ped->GetVehicle() == this) ped->SetVehicleSeat(nullptr, kNoSeat, 0);
    }
  });
}

Vehicle::~Vehicle() {
  // From here on nothing attaches to this vehicle or hangs it on another.
  destroyed_ = true;
  EjectOccupants();
  while (!trailers_.empty()) {
    Vehicle* trailer = trailers_.front();
    RaiseDuringTeardown([&] { DetachTrailer(trailer, true); });
    // Detaching unlinks before it announces; a failure before that still
    // must not leave the trailer behind.
    if (!trailers_.empty() && trailers_.front() == trailer) UnlinkTrailer(trailer, false);
  }
  if (Vehicle* tower = towedBy_) {
    RaiseDuringTeardown([&] { tower->DetachTrailer(this, false); });
    if (towedBy_ == tower) tower->UnlinkTrailer(this, false);
  }
}

}  // namespace qor
