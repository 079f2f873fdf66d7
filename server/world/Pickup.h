#pragma once
// Pickups: collectable items with an amount, created by scripts and map files.
// Their join-snapshot record is written by the join snapshot from the fields
// read here.

#include <cstdint>

#include "zavo/IPickup.h"

namespace qor {

class Pickup final : public zavo::IPickup {
 public:
  static constexpr entity_t kEntityKind = entity_t::Pickup;

  // Without a rotation (it stays (0, 0, 0) and the create message says so).
  Pickup(std::uint32_t model, const _vector3<float>& position, std::uint32_t amount, std::uint32_t dimension);
  // With a rotation in degrees.
  Pickup(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation, std::uint32_t amount,
         std::uint32_t dimension);
  ~Pickup() = default;

  std::uint32_t GetAmount() const { return amount_; }
  // The values the join snapshot writes around the amount; 0 after creation.
  std::uint32_t GetValueBeforeAmount() const { return valueBeforeAmount_; }
  std::uint32_t GetValueAfterAmount() const { return valueAfterAmount_; }

 private:
  Pickup(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation, std::uint32_t amount,
         std::uint32_t dimension, bool withRotation);

  std::uint32_t valueBeforeAmount_ = 0;
  std::uint32_t amount_ = 0;
  std::uint32_t valueAfterAmount_ = 0;
};

}  // namespace qor
