// Trailers: which vehicle tows which. Both sides of a link change together,
// and a plug-in may refuse an attachment but never a detachment, so a
// trailer list never holds a vehicle that hangs elsewhere or is gone.
//
// Plug-in handlers run inside these operations and may destroy either
// vehicle, attach it elsewhere or build a loop; a vehicle is touched again
// after an event only when the registry still holds it under the same
// creation serial.

#include <algorithm>

#include "server/PluginManager.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

// A vehicle as it was before plug-in code ran.
class VehicleRef {
 public:
  explicit VehicleRef(const Vehicle* vehicle)
      : vehicle_(vehicle), id_(vehicle->GetId()), serial_(vehicle->GetUniqueId()) {}
  // Still registered, the same vehicle, and not on its way out.
  bool Alive() const {
    const Vehicle* now = EntityRegistry<Vehicle>::Get().At(id_);
    return now == vehicle_ && now->GetUniqueId() == serial_ && !now->IsDestroyed();
  }

 private:
  const Vehicle* vehicle_;
  std::uint16_t id_;
  std::uint64_t serial_;
};

float DistanceSquared(const zavo::_vector3<float>& a, const zavo::_vector3<float>& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

bool Vehicle::Tows(const Vehicle* vehicle) const {
  // Walk up from `vehicle`: the chain of towers is short and loop-free.
  for (const Vehicle* v = vehicle != nullptr ? vehicle->towedBy_ : nullptr; v != nullptr; v = v->towedBy_) {
    if (v == this) return true;
  }
  return false;
}

void Vehicle::LinkTrailer(Vehicle* trailer, bool handOver) {
  trailers_.push_back(trailer);
  trailer->towedBy_ = this;
  if (handOver) trailer->Entity::SetController(controller_, 1);
}

void Vehicle::UnlinkTrailer(Vehicle* trailer, bool handOver) {
  std::erase(trailers_, trailer);
  if (trailer->towedBy_ == this) trailer->towedBy_ = nullptr;
  if (handOver) trailer->Entity::SetController(controller_, 0);
}

void Vehicle::DetachTrailer(Vehicle* trailer, bool handOver) {
  UnlinkTrailer(trailer, handOver);
  // Announced after the fact: the answer cannot keep a link whose other side
  // may be going away.
  PluginManager::GetInstance()->OnTrailerAttached(this, trailer, false);
}

bool Vehicle::UpdateTrailer(Vehicle* trailer, bool attach, bool handOver) {
  if (trailer == nullptr) return false;
  if (!attach) {
    DetachTrailer(trailer, handOver);
    return true;
  }
  const VehicleRef tower(this);
  const VehicleRef towed(trailer);
  if (!PluginManager::GetInstance()->OnTrailerAttached(this, trailer, true)) return false;
  // The handlers may have destroyed either vehicle or linked them otherwise.
  if (!tower.Alive() || !towed.Alive()) return false;
  if (trailer == this || trailer->towedBy_ != nullptr || trailer->Tows(this)) return false;
  LinkTrailer(trailer, handOver);
  return true;
}

bool Vehicle::SetTraileredBy(Vehicle* tower) {
  if (tower == towedBy_) return false;
  const VehicleRef self(this);
  if (tower == nullptr) {
    towedBy_->DetachTrailer(this, true);
    return true;
  }
  const VehicleRef target(tower);
  if (towedBy_ != nullptr) {
    towedBy_->DetachTrailer(this, true);
    if (!self.Alive() || !target.Alive()) return false;
  }
  // A vehicle cannot tow itself, nor one of the vehicles towing it.
  if (tower == this || Tows(tower) || IsDestroyed() || tower->IsDestroyed()) return false;
  if (DistanceSquared(position_, tower->GetPosition()) > kMaxTrailerDistanceSquared) return false;
  return tower->UpdateTrailer(this, true, true);
}

}  // namespace qor
