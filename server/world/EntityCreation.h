#pragma once
// Creating entities the way every creator does (plug-in pools, script pools,
// the map loader): memory of the oldest destroyed entity of the kind, else
// fresh memory; the kind's constructor, which registers the entity; then the
// created event.

#include <exception>
#include <new>
#include <utility>

#include "server/world/Entity.h"
#include "server/world/EntityRegistry.h"

namespace qor {

// The created event on every entity handler. Creators call it right after the
// constructor returned.
void RaiseEntityCreated(Entity* entity);
// The destroyed event on every entity handler. The registries raise it while
// the entity is still whole; a handler's exception is printed, never passed on.
void RaiseEntityDestroyed(Entity* entity) noexcept;

// Constructs a T (kinds 1 to 10) from args and raises the created event. A
// constructor that fails leaves nothing registered and passes its exception on.
template <class T, class... Args>
T* CreateEntity(Args&&... args) {
  EntityRegistry<T>& registry = EntityRegistry<T>::Get();
  void* memory = registry.TakeRecycled();
  const bool recycled = memory != nullptr;
  if (!recycled) memory = ::operator new(sizeof(T));
  T* entity;
  try {
    entity = ::new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    if (recycled) {
      registry.ReturnRecycled(memory);
    } else {
      ::operator delete(memory);
    }
    throw;
  }
  RaiseEntityCreated(entity);
  return entity;
}

}  // namespace qor
