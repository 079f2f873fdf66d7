#pragma once
// A dummy entity: no place in the world, only a numbered container of shared
// variables with a dummy type, which every client receives through the entity
// machinery.
//
// The declaration order is the slot order of the plug-in ABI (the entity's 21
// operations, then these): never reorder, insert or remove an operation.
// Main thread only.

#include <cstdint>

#include "zavo/Entity.h"

namespace zavo {

class IDummyEntity : public qor::Entity {
 public:
  virtual std::uint32_t GetDummyType() const = 0;
  virtual void SetDummyType(std::uint32_t type) = 0;

 protected:
  using qor::Entity::Entity;
  ~IDummyEntity() = default;
};

}  // namespace zavo
