#pragma once
// Dummy entities: numbered containers of shared variables with a dummy type,
// which let scripts share data with every client through the entity
// machinery. They have no place in the world.

#include <cstdint>
#include <map>

#include "zavo/IDummyEntity.h"

namespace RakNet {
class BitStream;
}

namespace qor {

class DummyEntity final : public zavo::IDummyEntity {
 public:
  static constexpr entity_t kEntityKind = entity_t::DummyEntity;

  // The initial variables are stored in ascending key order and travel in the
  // create message; no variable message is sent for them.
  DummyEntity(std::uint32_t dummyType, const std::map<std::uint64_t, zavo::arg_t>& variables,
              std::uint32_t dimension);
  ~DummyEntity() = default;

  // --- zavo::IDummyEntity ---
  std::uint32_t GetDummyType() const override { return dummyType_; }
  void SetDummyType(std::uint32_t type) override;

  // The record of the create message and of the join snapshot, cached:
  // id, dimension, dummy type, the variables block.
  void WriteSnapshot(RakNet::BitStream& out);

 private:
  std::uint32_t dummyType_ = 0;
};

}  // namespace qor
