#pragma once
// Checkpoints: drawn markings that players drive or run through; the sync
// layer raises the checkpoint events when clients report entering and
// leaving them. The type is kept in the entity's model; only its low 8 bits
// are sent.

#include <cstdint>

#include "server/world/Marking.h"
#include "zavo/ICheckpoint.h"

namespace RakNet {
class BitStream;
}

namespace qor {

// Hidden from chosen players with a clear bit.
using CheckpointMarking = Marking<zavo::ICheckpoint, RELIABLE, VisibilityTail::ClearBit>;

class Checkpoint final : public CheckpointMarking {
 public:
  static constexpr entity_t kEntityKind = entity_t::Checkpoint;

  // colour packed r | g << 8 | b << 16 | a << 24.
  Checkpoint(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& direction,
             std::uint32_t color, std::uint8_t visible, float radius, std::uint32_t dimension);
  ~Checkpoint() = default;

  // --- zavo::ICheckpoint (the rest is the marking's) ---
  float GetRadius() const override { return radius_; }
  void SetRadius(float radius) override;

  // Join-snapshot record: the create fields with the visibility always as one
  // bit, then the variables block right after that bit.
  void WriteSnapshot(RakNet::BitStream& out) const;

 private:
  // Up to the colour: what the create message and the snapshot share.
  void WriteFieldsBeforeVisibility(RakNet::BitStream& out) const;

  float radius_ = 0.0f;
};

}  // namespace qor
