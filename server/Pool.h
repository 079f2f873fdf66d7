#pragma once
// The plug-in pools: one generic view of a kind's registry, instantiated per
// kind. A pool keeps no state of its own, so plug-ins, scripts and the server
// always see the same entities.
//
// Every entity interface derives from the entity base alone, so a registry
// slot and the kind's interface pointer are the same address.

#include <cstdint>
#include <functional>
#include <vector>

#include "server/world/Entity.h"
#include "server/world/EntityRegistry.h"
#include "zavo/IPool.h"

namespace qor {

inline constexpr std::uint32_t kAnyDimension = 0xFFFFFFFF;

// Strictly inside the range, compared squared in single precision.
inline bool IsWithinRange(const _vector3<float>& center, float rangeSquared, const _vector3<float>& point) {
  const float dx = center.x - point.x;
  const float dy = center.y - point.y;
  const float dz = center.z - point.z;
  return rangeSquared > dx * dx + dy * dy + dz * dz;
}

// Range queries treat 0xFFFFFFFF as "any dimension".
inline bool InQueryDimension(std::uint32_t query, std::uint32_t dimension) {
  return query == kAnyDimension || query == dimension;
}

template <class I, class PoolInterface, class T>
class Pool : public PoolInterface {
 public:
  I** Data() const override { return reinterpret_cast<I**>(const_cast<Entity**>(Registry().Slots())); }

  I* GetAt(std::uint16_t id) const override { return Cast(Registry().At(id)); }

  std::uint16_t Length() const override { return Registry().SlotLimit(); }

  std::uint16_t Count() const override { return Registry().Count(); }

  std::vector<I*> GetInRange(_vector3<float> position, float range, std::uint32_t dimension) const override {
    const float rangeSquared = range * range;
    std::vector<I*> found;
    for (Entity* entity : Registry().Live()) {
      if (InQueryDimension(dimension, entity->GetDimension()) &&
          IsWithinRange(position, rangeSquared, entity->GetPosition()))
        found.push_back(Cast(entity));
    }
    return found;
  }

  std::vector<I*> GetInDimension(std::uint32_t dimension) const override {
    std::vector<I*> found;
    for (Entity* entity : Registry().Live()) {
      if (entity->GetDimension() == dimension) found.push_back(Cast(entity));
    }
    return found;
  }

  // The walk visits the entities live when it starts; one the callback
  // destroys before its turn is skipped, and one it creates is not visited.
  void ForEach(const std::function<void(I*)>& visit) const override {
    const KindRegistry& registry = Registry();
    if (registry.Count() == 0) return;
    struct Visit {
      Entity* entity;
      std::uint64_t uniqueId;
      std::uint16_t id;
    };
    std::vector<Visit> walk;
    walk.reserve(registry.Count());
    for (Entity* entity : registry.Live()) walk.push_back({entity, entity->GetUniqueId(), entity->GetId()});
    for (const Visit& v : walk) {
      // A released entity's memory may already hold the kind's next entity
      // under the same id: only the unique id tells them apart.
      if (registry.At(v.id) != v.entity || v.entity->GetUniqueId() != v.uniqueId) continue;
      visit(Cast(v.entity));
    }
  }

 protected:
  static KindRegistry& Registry() { return KindRegistry::Of(kEntityKindOf<T>); }
  static I* Cast(Entity* entity) { return static_cast<I*>(entity); }
};

}  // namespace qor
