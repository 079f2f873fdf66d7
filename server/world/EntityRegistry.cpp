#include "server/world/EntityRegistry.h"

#include <array>
#include <stdexcept>
#include <string>

#include "server/world/EntityCreation.h"

namespace qor {

namespace {

constexpr EntityKindOps kNoOps{};

// The registries of the eleven kinds, built together on first use and never
// destroyed: entities live until the process ends, and handlers that run while
// it ends may still look them up. What a registry keeps (live entities,
// recycled memory) stays reachable from it to the last moment, so leak
// checkers at exit see pools, not leaks. A lookup is a table read: every
// entity lookup by handle (argument cells, the C# natives) starts here.
const std::array<KindRegistry*, kEntityKindCount>& AllKinds() {
  static const std::array<KindRegistry*, kEntityKindCount> all = [] {
    std::array<KindRegistry*, kEntityKindCount> kinds{};
    for (std::uint8_t code = 0; code < kinds.size(); ++code)
      kinds[code] = new KindRegistry(static_cast<entity_t>(code));
    return kinds;
  }();
  return all;
}

}  // namespace

KindRegistry* KindRegistry::Find(std::uint8_t kindCode) {
  const auto& all = AllKinds();
  return kindCode < all.size() ? all[kindCode] : nullptr;
}

KindRegistry& KindRegistry::Of(entity_t kind) {
  KindRegistry* registry = Find(static_cast<std::uint8_t>(kind));
  if (registry == nullptr) throw std::out_of_range("unknown entity kind " + std::to_string(static_cast<int>(kind)));
  return *registry;
}

KindRegistry::KindRegistry(entity_t kind)
    : kind_(kind),
      slots_(new Entity*[kIdSpace]()),
      indexOfId_(new std::uint16_t[kIdSpace]()),
      live_(new Entity*[kIdSpace]()),
      ops_(&kNoOps) {}

std::uint16_t KindRegistry::AllocateId() {
  std::uint32_t id = lowestFreeId_;
  if (slots_[id] != nullptr) {
    id = slotLimit_;
    for (std::uint32_t i = lowestFreeId_ + 1u; i < slotLimit_; ++i) {
      if (slots_[i] == nullptr) {
        lowestFreeId_ = static_cast<std::uint16_t>(i + 1);
        id = i;
        break;
      }
    }
  }
  // Registering it would raise the slot limit to id + 100, which 16 bits
  // cannot hold: the kind is full.
  if (!FitsIdSpace(id)) {
    throw std::length_error("No free " + std::string(Entity::TypeName(kind_)) + " id: all ids are in use");
  }
  return static_cast<std::uint16_t>(id);
}

void KindRegistry::Insert(Entity* entity, const KindOps& ops) {
  const std::uint16_t id = entity->GetId();
  if (!FitsIdSpace(id)) {
    throw std::length_error("Entity id " + std::to_string(id) + " lies beyond the " +
                            std::string(Entity::TypeName(kind_)) + " id space");
  }
  if (slots_[id] != nullptr) throw std::logic_error("Entity id " + std::to_string(id) + " is already in use");
  if (id >= slotLimit_) slotLimit_ = static_cast<std::uint16_t>(id + kSlotLimitStep);
  ops_ = &ops;
  slots_[id] = entity;
  live_[count_] = entity;
  indexOfId_[id] = count_;
  ++count_;
}

void KindRegistry::Release(std::uint16_t id) {
  Entity* entity = At(id);
  if (entity == nullptr) return;
  if (id < lowestFreeId_) lowestFreeId_ = id;
  // Handlers may still call the kind's own operations, look the entity up
  // and walk the live list: nothing has been torn down yet.
  RaiseEntityDestroyed(entity);
  ops_->destroy(entity);
  recycled_.push_back(entity);
  Unlink(id);
}

bool KindRegistry::TakeOut(Entity* entity) {
  if (entity == nullptr || At(entity->GetId()) != entity) return false;
  Unlink(entity->GetId());
  return true;
}

void KindRegistry::Unlink(std::uint16_t id) {
  slots_[id] = nullptr;
  --count_;
  const std::uint16_t position = indexOfId_[id];
  if (position != count_) {
    Entity* last = live_[count_];
    live_[position] = last;
    indexOfId_[last->GetId()] = position;
  }
  live_[count_] = nullptr;
}

void* KindRegistry::TakeRecycled() {
  if (recycled_.empty()) return nullptr;
  void* memory = recycled_.front();
  recycled_.pop_front();
  return memory;
}

void KindRegistry::ReturnRecycled(void* memory) { recycled_.push_front(memory); }

}  // namespace qor
