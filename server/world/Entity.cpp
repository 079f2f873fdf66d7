/*
 * Implements what the entity kinds have in common: identity, lifetime, and the setters that store
 * a value and send it to the clients. A setter also marks the cached create record stale when the
 * record may hold the changed value. The streams behind those records circulate through a free
 * list, taken on construction and given back on destruction. DestroyEntity marks the entity and
 * releases its id, but does not free the object.
 */
#include "server/world/Entity.h"

#include <iostream>
#include <vector>

#include "raknet/BitStream.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/StreamingGrid.h"

namespace qor {

namespace {

// Vehicle rotations travel in radians: degrees divided by 180/pi as a float.
constexpr float kDegreesPerRadian = 57.295776f;

// Create-record streams of released entities, reused by the next
// construction so that their buffers are not allocated again. Main thread.
// Kept to the end of the process like the registries whose entities use it.
std::vector<RakNet::BitStream*>& FreeCreateRecords() {
  static auto* streams = new std::vector<RakNet::BitStream*>();
  return *streams;
}

RakNet::BitStream* TakeCreateRecord() {
  auto& streams = FreeCreateRecords();
  if (streams.empty()) return new RakNet::BitStream();
  RakNet::BitStream* stream = streams.back();
  streams.pop_back();
  // A returned stream still holds the previous entity's record.
  stream->Reset();
  return stream;
}

void GiveBackCreateRecord(RakNet::BitStream* stream) noexcept {
  if (stream == nullptr) return;
  // Growing the list can throw, and this runs inside the destructor, so on failure the stream is
  // freed instead of kept.
  try {
    FreeCreateRecords().push_back(stream);
  } catch (...) {
    delete stream;
  }
}

std::uint64_t g_uniqueIdCounter = 0;

// Kinds whose cached create record holds their position.
bool PositionInCreateRecord(entity_t kind) {
  switch (kind) {
    case entity_t::Object:
    case entity_t::Pickup:
    case entity_t::Blip:
    case entity_t::Checkpoint:
    case entity_t::Marker:
    case entity_t::TextLabel:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Only the id is taken at this point. Blips, checkpoints, colshapes and dummy entities enter the
// registry at the end of their own constructors.
Entity::Entity(entity_t kind) : Entity(kind, KindRegistry::Of(kind).AllocateId()) {}

Entity::Entity(entity_t kind, std::uint16_t id) : kind_(kind), id_(id) {
  ResetSyncState();
  uniqueId_ = NextUniqueId();
}

Entity::~Entity() {
  GiveBackCreateRecord(createRecord_);
  createRecord_ = nullptr;
  qor::LeaveGridCell(*this);
  // The variable vectors free their cells' bytes with them; the script
  // object handle disposes itself.
}

// Incrementing first makes 1 the first unique id.
std::uint64_t Entity::NextUniqueId() { return ++g_uniqueIdCounter; }

void Entity::ResetSyncState() {
  destroyed_ = false;
  gridSlot_ = kNoGridSlot;
  gridCell_ = nullptr;
  createRecordValid_ = false;
  // The list is last in, first out, so an entity that is reset normally gets its own stream back,
  // emptied.
  GiveBackCreateRecord(createRecord_);
  createRecord_ = TakeCreateRecord();
  controller_ = kNoController;
  controllerFlag_ = 0;
  effectivePosition_ = &position_;
}

std::string_view Entity::TypeName(entity_t kind) {
  switch (kind) {
    case entity_t::Player: return "player";
    case entity_t::Vehicle: return "vehicle";
    case entity_t::Object: return "object";
    case entity_t::Pickup: return "pickup";
    case entity_t::Blip: return "blip";
    case entity_t::Checkpoint: return "checkpoint";
    case entity_t::Marker: return "marker";
    case entity_t::Colshape: return "colshape";
    case entity_t::TextLabel: return "textlabel";
    case entity_t::DummyEntity: return "dummy";
    case entity_t::Ped: return "ped";
  }
  return "unk";
}

void Entity::Destroy() { DestroyEntity(); }

void Entity::DestroyEntity() {
  // The flag keeps a second call from announcing the destruction again and releasing the id twice.
  if (destroyed_) {
    std::cout << "[WARNING] The " << GetTypeName() << " with id " << id_ << " has already been destroyed.\n"
              << std::flush;
    return;
  }
  destroyed_ = true;
  // A player is only marked as destroyed: no message is sent and the id is not released here.
  if (kind_ == entity_t::Player) return;

  // Queued before the id is released, so that the notice precedes the create message of a new
  // entity with the same id.
  QueueToAll(GameMessageId::DestroyEntity, FixedFields().Put(kind_).Put(id_), HIGH_PRIORITY, RELIABLE_ORDERED);

  KindRegistry::Of(kind_).Release(id_);
}

void Entity::SetDimension(std::uint32_t dimension) {
  dimension_ = dimension;
  createRecordValid_ = false;
  // The dimension comes before kind and id here, whereas the position, model and alpha messages
  // start with kind and id.
  QueueToAll(GameMessageId::SetEntityDimension, FixedFields().Put(dimension).Put(kind_).Put(id_), HIGH_PRIORITY,
             RELIABLE_ORDERED);
}

void Entity::SetPosition(const _vector3<float>& position) {
  position_ = position;
  // The cached records of colshapes and dummy entities hold no position, so a move leaves them
  // valid.
  if (PositionInCreateRecord(kind_)) createRecordValid_ = false;
  QueueToAll(GameMessageId::SetEntityPosition, FixedFields().Put(kind_).Put(id_).Put(position), MEDIUM_PRIORITY,
             RELIABLE);
}

void Entity::SetRotation(const _vector3<float>& rotation) {
  rotation_ = rotation;
  // The message is built by hand because both its fields and its recipients depend on the kind.
  server::OutgoingPacketInfo& record = BeginBatchedMessage(GameMessageId::SetEntityRotation);
  FixedFields fields;
  fields.Put(kind_);
  switch (kind_) {
    case entity_t::Player:
      // The heading alone, to the player himself.
      fields.Put(rotation.z).AppendTo(*record.stream);
      // The message carries no id, since its one recipient is the player it concerns.
      DeliverToIds(record, std::span(&id_, 1), MEDIUM_PRIORITY, RELIABLE);
      return;
    case entity_t::Vehicle:
      // Only the message is in radians, 90 degrees going out as about 1.5708; rotation_ keeps the
      // degrees.
      fields.Put(id_)
          .Put(rotation.x / kDegreesPerRadian)
          .Put(rotation.y / kDegreesPerRadian)
          .Put(rotation.z / kDegreesPerRadian);
      break;
    default:
      createRecordValid_ = false;
      fields.Put(id_).Put(rotation);
      break;
  }
  fields.AppendTo(*record.stream);
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
}

void Entity::SetModel(std::uint32_t model) {
  model_ = model;
  createRecordValid_ = false;
  QueueToAll(GameMessageId::SetEntityModel, FixedFields().Put(kind_).Put(id_).Put(model), MEDIUM_PRIORITY,
             RELIABLE_ORDERED);
}

void Entity::SetAlpha(std::uint8_t alpha) {
  alpha_ = alpha;
  createRecordValid_ = false;
  QueueToAll(GameMessageId::SetEntityAlpha, FixedFields().Put(kind_).Put(id_).Put(alpha), MEDIUM_PRIORITY, RELIABLE);
}

// Null counts as unset, so after storing null the next call succeeds even without overwrite. A
// replaced pointer is not freed here.
bool Entity::SetExternalValue(void* value, bool overwrite) {
  if (externalValue_ != nullptr && !overwrite) return false;
  externalValue_ = value;
  return true;
}

void Entity::WriteBaseFields(RakNet::BitStream& out) const {
  FixedFields().Put(id_).Put(dimension_).Put(model_).Put(alpha_).AppendTo(out);
}

Entity* GetEntity(const zavo::arg_t& cell) {
  if (cell.Type() != zavo::arg_type::Entity) return nullptr;
  // The kind code comes from the cell and may name no registry, hence the null check before the id
  // lookup.
  const KindRegistry* registry = KindRegistry::Find(cell.EntityKind());
  return registry != nullptr ? registry->At(cell.EntityId()) : nullptr;
}

}  // namespace qor
