#pragma once
// One registry per entity kind: which entity has an id, how many live, how far
// the id range in use reaches, the dense list of the live ones, the lowest free
// id for a new entity, and the memory of destroyed entities kept for the next
// creation of the kind. Lookup, insertion and release are constant time; the
// arrays are allocated once at full size and never move.
//
// KindRegistry is the storage, reached by kind code, so that code which only
// knows a kind (argument cells, the entity base) needs no kind class.
// EntityRegistry<T> is the typed view a kind's code uses; it works for a kind
// class that is only declared, as long as the typed lookups are not used.
//
// Main thread only, apart from the streaming workers' reads while the main
// thread waits for them. Construction on first use is thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <span>

#include "server/world/Entity.h"

namespace RakNet {
class BitStream;
}
namespace server {
struct OutgoingPacketInfo;
}

namespace qor {

class Player;
class Vehicle;
class Object;
class Pickup;
class Blip;
class Checkpoint;
class Marker;
class Colshape;
class TextLabel;
class DummyEntity;
class Ped;

// The kind code of an entity class: T::kEntityKind, or the table below for
// the kinds of the world (which may be used before their class is complete).
template <class T>
inline constexpr entity_t kEntityKindOf = T::kEntityKind;
template <> inline constexpr entity_t kEntityKindOf<Player> = entity_t::Player;
template <> inline constexpr entity_t kEntityKindOf<Vehicle> = entity_t::Vehicle;
template <> inline constexpr entity_t kEntityKindOf<Object> = entity_t::Object;
template <> inline constexpr entity_t kEntityKindOf<Pickup> = entity_t::Pickup;
template <> inline constexpr entity_t kEntityKindOf<Blip> = entity_t::Blip;
template <> inline constexpr entity_t kEntityKindOf<Checkpoint> = entity_t::Checkpoint;
template <> inline constexpr entity_t kEntityKindOf<Marker> = entity_t::Marker;
template <> inline constexpr entity_t kEntityKindOf<Colshape> = entity_t::Colshape;
template <> inline constexpr entity_t kEntityKindOf<TextLabel> = entity_t::TextLabel;
template <> inline constexpr entity_t kEntityKindOf<DummyEntity> = entity_t::DummyEntity;
template <> inline constexpr entity_t kEntityKindOf<Ped> = entity_t::Ped;

// What the entity base needs of a kind class without knowing it; filled in
// from the class when its first entity is inserted.
struct EntityKindOps {
  // Runs the kind's destructor chain on an entity, in place.
  void (*destroy)(Entity* entity) noexcept = nullptr;
  // Vehicles: addresses a record to the players that stream the vehicle
  // (dropped when none); fromWorker selects the locked allocations.
  void (*sendToStreamers)(Entity& entity, server::OutgoingPacketInfo& record, bool fromWorker) = nullptr;
  // Peds: appends the ped's state block to a controller message.
  void (*writeState)(const Entity& entity, RakNet::BitStream& out) = nullptr;
};

class KindRegistry {
 public:
  static constexpr std::size_t kIdSpace = 65536;
  static constexpr std::uint16_t kInitialSlotLimit = 1000;
  // Inserting id raises the slot limit to id + kSlotLimitStep when needed.
  static constexpr std::uint16_t kSlotLimitStep = 100;
  // The highest id that may raise the slot limit (id + 100 still fits 16
  // bits); ids below the limit are always usable.
  static constexpr std::uint16_t kMaxRaisingId = 0xFFFF - kSlotLimitStep;

  using KindOps = EntityKindOps;

  // The registry of a kind, built on first use.
  static KindRegistry& Of(entity_t kind);
  // Null for codes above 10.
  static KindRegistry* Find(std::uint8_t kindCode);

  explicit KindRegistry(entity_t kind);
  KindRegistry(const KindRegistry&) = delete;
  KindRegistry& operator=(const KindRegistry&) = delete;
  // Frees the recycled list's nodes only: live entities and kept memory are
  // left to the end of the process, and no entity destructor runs.
  ~KindRegistry() = default;

  entity_t Kind() const { return kind_; }

  // The entity of id, null when free or at or above the slot limit.
  Entity* At(std::uint16_t id) const { return id < slotLimit_ ? slots_[id] : nullptr; }
  // The entity of every id (null when free); ids below SlotLimit() count.
  Entity* const* Slots() const { return slots_.get(); }
  // The live entities, in list order.
  std::span<Entity* const> Live() const { return {live_.get(), count_}; }
  std::uint16_t Count() const { return count_; }
  std::uint16_t SlotLimit() const { return slotLimit_; }
  std::uint16_t LowestFreeId() const { return lowestFreeId_; }
  std::size_t RecycledCount() const { return recycled_.size(); }

  // The lowest id not in use; does not mark it used. Throws std::length_error
  // when registering that id would push the slot limit past 16 bits.
  std::uint16_t AllocateId();
  // Enters an entity whose id is set; `ops` are its class's. Throws
  // std::length_error for an id that would push the slot limit past 16 bits
  // and std::logic_error for an id that is taken.
  void Insert(Entity* entity, const KindOps& ops);
  // The operations of the kind's class; empty before the first insertion.
  const KindOps& Ops() const { return *ops_; }
  // Raises the destroyed event on the entity while it is still whole and
  // registered, runs its destructors in place, keeps its memory at the back
  // of the recycled list and frees the id. An id that is not live: nothing.
  void Release(std::uint16_t id);
  // Takes a live entity out of its slot and out of the live list without
  // destroying it (the last live entity takes its position); false, and
  // nothing changed, when its id does not hold it. PutBack enters it again
  // under its id at the end of the live list. The join snapshot leaves the
  // joining players out of what it writes this way.
  bool TakeOut(Entity* entity);
  void PutBack(Entity* entity) { Insert(entity, *ops_); }
  // The oldest kept memory block, or null.
  void* TakeRecycled();
  // Puts a block taken with TakeRecycled back at the front (a construction
  // in it failed).
  void ReturnRecycled(void* memory);

 private:
  bool FitsIdSpace(std::uint32_t id) const { return id < slotLimit_ || id <= kMaxRaisingId; }
  // Clears the slot of id and closes the gap in the live list.
  void Unlink(std::uint16_t id);

  entity_t kind_;
  std::unique_ptr<Entity*[]> slots_;
  std::unique_ptr<std::uint16_t[]> indexOfId_;
  std::unique_ptr<Entity*[]> live_;
  std::deque<void*> recycled_;
  std::uint16_t lowestFreeId_ = 0;
  std::uint16_t slotLimit_ = kInitialSlotLimit;
  std::uint16_t count_ = 0;
  const KindOps* ops_;
};

template <class T>
class EntityRegistry {
 public:
  static constexpr entity_t kKind = kEntityKindOf<T>;

  static EntityRegistry& Get() {
    static EntityRegistry registry;
    return registry;
  }

  KindRegistry& Storage() const { return store_; }

  // Typed lookups: need the complete class.
  T* At(std::uint16_t id) const { return static_cast<T*>(store_.At(id)); }
  T* LiveAt(std::uint16_t index) const { return static_cast<T*>(store_.Live()[index]); }
  template <class F>
  void ForEach(F&& visit) const {
    for (Entity* e : store_.Live()) visit(static_cast<T*>(e));
  }

  // Untyped lookups: usable with a class that is only declared.
  bool Contains(std::uint16_t id) const { return store_.At(id) != nullptr; }
  std::span<Entity* const> Live() const { return store_.Live(); }
  std::uint16_t Count() const { return store_.Count(); }
  std::uint16_t SlotLimit() const { return store_.SlotLimit(); }
  std::uint16_t LowestFreeId() const { return store_.LowestFreeId(); }

  std::uint16_t AllocateId() { return store_.AllocateId(); }
  void Insert(T* entity) {
    static constexpr KindRegistry::KindOps ops = MakeOps();
    store_.Insert(entity, ops);
  }
  void Release(std::uint16_t id) { store_.Release(id); }
  bool TakeOut(T* entity) { return store_.TakeOut(entity); }
  void PutBack(T* entity) { store_.PutBack(entity); }
  void* TakeRecycled() { return store_.TakeRecycled(); }
  void ReturnRecycled(void* memory) { store_.ReturnRecycled(memory); }

 private:
  EntityRegistry() : store_(KindRegistry::Of(kKind)) {}

  // A vehicle class offers SendToStreamedPlayers(server::OutgoingPacketInfo&,
  // bool fromWorker); a ped class offers WriteStateBlock(RakNet::BitStream&)
  // const. Other kinds need neither.
  static void Destroy(Entity* entity) noexcept { static_cast<T*>(entity)->~T(); }
  static void SendToStreamers(Entity& entity, server::OutgoingPacketInfo& record, bool fromWorker) {
    static_cast<T&>(entity).SendToStreamedPlayers(record, fromWorker);
  }
  static void WriteState(const Entity& entity, RakNet::BitStream& out) {
    static_cast<const T&>(entity).WriteStateBlock(out);
  }
  static constexpr KindRegistry::KindOps MakeOps() {
    KindRegistry::KindOps ops;
    ops.destroy = &Destroy;
    if constexpr (kKind == entity_t::Vehicle) ops.sendToStreamers = &SendToStreamers;
    if constexpr (kKind == entity_t::Ped) ops.writeState = &WriteState;
    return ops;
  }

  KindRegistry& store_;
};

}  // namespace qor
