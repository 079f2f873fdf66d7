// The player's vehicle seat, spawning, animations and scenarios, and world
// objects removed on his client.
//
// The seat the server records follows the client: asking a player to enter
// or leave only sends the request, and the seat changes when the sync layer
// reports the entry or the exit (SetVehicleSeat).

#include <algorithm>
#include <mutex>

#include "server/world/EntityMessage.h"
#include "server/world/Player.h"
#include "server/world/RecipientList.h"
#include "server/world/StreamTables.h"
#include "server/world/Vehicle.h"
#include "server/world/WireText.h"

namespace qor {

std::size_t PrependIdToList(std::uint16_t id, std::span<const std::uint16_t> list, std::uint16_t* out) {
  out[0] = id;
  std::copy(list.begin(), list.end(), out + 1);
  return list.size() + 1;
}

zavo::IVehicle* Player::GetVehicle() const { return vehicle_; }

void Player::AddStreamedId(std::uint16_t vehicleId) {
  if (streamRow_ == nullptr) return;
  std::lock_guard guard(streamRow_->lock);  // the network sync thread reads under it
  std::vector<std::uint16_t>& vehicles = streamRow_->vehicles;
  if (std::find(vehicles.begin(), vehicles.end(), vehicleId) == vehicles.end()) vehicles.push_back(vehicleId);
}

// --- entering and leaving ---

void Player::PutIntoVehicle(zavo::IVehicle* vehicle, std::uint8_t seat) {
  if (vehicle == nullptr || seat >= zavo::IVehicle::kSeats || vehicle->GetDimension() != dimension_) return;
  SendPutIntoVehicle(static_cast<Vehicle&>(*vehicle), seat);
}

void Player::ScriptPutIntoVehicle(zavo::IVehicle* vehicle, std::int8_t seat) {
  // Scripts may ask for a negative seat; the client gets its byte.
  if (vehicle == nullptr || seat >= static_cast<std::int8_t>(zavo::IVehicle::kSeats) ||
      vehicle->GetDimension() != dimension_) {
    return;
  }
  SendPutIntoVehicle(static_cast<Vehicle&>(*vehicle), static_cast<std::uint8_t>(seat));
}

void Player::SendPutIntoVehicle(Vehicle& vehicle, std::uint8_t seat) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::PutIntoVehicle);
  RakNet::BitStream& out = *record.stream;
  FixedFields().Put(vehicle.GetId()).Put(seat).AppendTo(out);
  // A client that does not know the vehicle yet, or knows it from another
  // place, learns where it is.
  if (!vehicle.IsStreamedBy(id_)) {
    vehicle.SetStreamedBy(id_, true);
    AddStreamedId(vehicle.GetId());
    vehicle.WriteSync(out, false);
  } else if (vehicle.GetGridCell() != gridCell_) {
    vehicle.WriteSync(out, false);
  }
  DeliverToSelf(record, LOW_PRIORITY, RELIABLE_ORDERED);
}

void Player::AskToLeaveVehicle(PacketReliability reliability) {
  if (vehicleState_ == kSeated) {
    rememberedVehicle_ = vehicle_;
    rememberedSeat_ = seat_;
  }
  if (vehicleState_ == kOnFoot || vehicleState_ == kSeated) vehicleState_ = kLeaving;
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::RemoveFromVehicle);
  DeliverToSelf(record, MEDIUM_PRIORITY, reliability);
}

void Player::RemoveFromVehicle() { AskToLeaveVehicle(RELIABLE); }

void Player::RequestVehicleExit() { AskToLeaveVehicle(UNRELIABLE); }

void Player::RememberBlockedSeat(Vehicle* vehicle, std::uint8_t seat) {
  if (vehicleState_ != kLeaving) return;
  rememberedVehicle_ = vehicle;
  rememberedSeat_ = seat;
}

void Player::RefuseVehicleEntry(Vehicle* vehicle, std::uint8_t seat, PacketReliability reliability) {
  vehicleState_ = kLeaving;
  rememberedVehicle_ = vehicle;
  rememberedSeat_ = seat;
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::RemoveFromVehicle);
  DeliverToSelf(record, MEDIUM_PRIORITY, reliability);
}

void Player::BlockVehicleEntry(Vehicle* vehicle, std::uint8_t seat) { RefuseVehicleEntry(vehicle, seat, UNRELIABLE); }

void Player::BlockVehicleEntryReliable(Vehicle* vehicle, std::uint8_t seat) {
  RefuseVehicleEntry(vehicle, seat, RELIABLE);
}

void Player::FreeSeat() {
  // Only the seat that still holds this player: a plug-in may have given it
  // to someone else meanwhile.
  if (vehicle_ != nullptr && vehicle_->GetOccupantAt(seat_) == this) vehicle_->SetOccupantAt(nullptr, seat_);
}

void Player::SetVehicleSeat(Vehicle* vehicle, std::uint8_t seat, std::uint8_t state) {
  if (vehicleState_ == kLeaving) {
    rememberedVehicle_ = nullptr;
    rememberedSeat_ = kNoSeat;
  }
  if (Vehicle* old = vehicle_) {
    const std::uint8_t oldSeat = seat_;
    FreeSeat();
    // A driver who may not take control of entities gives it up with the seat.
    if (oldSeat == 0 && !canRequestEntityControl_ && old->GetController() == this) old->SetController(nullptr, 0);
  }
  vehicleState_ = state;
  vehicle_ = vehicle;
  seat_ = seat;
  if (vehicle != nullptr) {
    SetEffectivePosition(&vehicle->GetPosition());
    Entity* previous = vehicle->SetOccupantAt(this, seat);
    if (previous != nullptr && previous != this && previous->GetType() == entity_t::Player) {
      static_cast<Player*>(previous)->RemoveFromVehicle();
    }
  } else {
    // Out of the vehicle: the player stands where it stood.
    position_ = GetEffectivePosition();
    SetEffectivePosition(nullptr);
  }
}

void Player::LeaveVehicleOnDestroy() { FreeSeat(); }

void Player::ForgetVehicle(const Vehicle* vehicle) {
  if (rememberedVehicle_ == vehicle) {
    rememberedVehicle_ = nullptr;
    rememberedSeat_ = kNoSeat;
  }
  if (vehicle_ == vehicle) SetVehicleSeat(nullptr, kNoSeat, kOnFoot);
}

// --- spawning and acting ---

void Player::Spawn(const _vector3<float>& position, float heading) { ScriptSpawn(position, heading); }

void Player::ScriptSpawn(const _vector3<float>& position, std::optional<float> heading) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SpawnPlayer);
  FixedFields fields;
  fields.Put(position);
  if (heading) fields.Put(*heading);
  fields.AppendTo(*record.stream);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

void Player::DeliverToSelfAndStreamed(server::OutgoingPacketInfo& record) {
  static const std::vector<std::uint16_t> kNobody;
  const std::vector<std::uint16_t>& streamed = streamRow_ != nullptr ? streamRow_->players : kNobody;
  std::uint16_t* ids = TakeIdList(streamed.size() + 1);
  const std::size_t count = PrependIdToList(id_, streamed, ids);
  DeliverToIdList(record, ids, count, MEDIUM_PRIORITY, RELIABLE);
}

void Player::PlayAnimation(const std::string& dictionary, const std::string& name, float speed,
                           std::int32_t flags) {
  ScriptPlayAnimation(dictionary, name, speed, flags);
}

void Player::ScriptPlayAnimation(const std::string& dictionary, const std::string& name, std::optional<float> speed,
                                 std::optional<std::int32_t> flags) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::PlayAnimation);
  RakNet::BitStream& out = *record.stream;
  out.Write(id_);
  WriteWireText(out, dictionary);
  WriteWireText(out, name);
  if (speed) {
    out.Write(*speed);
    if (flags) out.Write(*flags);
  }
  DeliverToSelfAndStreamed(record);
}

void Player::PlayScenario(const std::string& scenario) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::PlayScenario);
  record.stream->Write(id_);
  WriteWireText(*record.stream, scenario);
  DeliverToSelfAndStreamed(record);
}

void Player::StopAnimation() {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::StopAnimation);
  record.stream->Write(id_);
  DeliverToSelfAndStreamed(record);
}

void Player::RemoveObject(std::uint32_t model, const _vector3<float>& position, float radius) {
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::RemoveObject);
  FixedFields().Put(model).Put(position).Put(radius).AppendTo(*record.stream);
  DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
}

}  // namespace qor
