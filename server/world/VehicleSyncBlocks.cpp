/*
 * Turns the two vehicle state blocks into bits for a message. Each writer puts the flags first and
 * then tests them field by field in a fixed order, so a reader must take the fields in that same
 * order and learns from the flags which ones are there. The eight-value part and the value list
 * are thinned out once more by their own contents. Neither writer changes its block or keeps any
 * state.
 */
#include "server/world/VehicleSyncBlocks.h"

#include <algorithm>

#include "raknet/BitStream.h"
#include "server/world/FixedFields.h"

namespace qor {

// The four count bits can announce up to 15 values while the array holds 10. A count of 12 is cut
// to 10, which keeps the loop in WriteVehicleSyncExtras inside listValues.
std::size_t VehicleSyncExtras::ListCount() const {
  const auto count = static_cast<std::size_t>((listMask & kListCountMask) >> kListCountShift);
  return std::min(count, kMaxListValues);
}

void WriteVehicleSyncData(const VehicleSyncData& block, RakNet::BitStream& out) {
  using D = VehicleSyncData;
  out.Write(block.flags);
  if ((block.flags & D::kHasValue16) != 0) out.Write(block.value16);
  if ((block.flags & D::kHasValue32a) != 0) out.Write(block.value32a);
  if ((block.flags & D::kHasValue32b) != 0) out.Write(block.value32b);
  if ((block.flags & D::kHasByteA) != 0) out.Write(block.byteA);
  if ((block.flags & D::kHasByteB) != 0) out.Write(block.byteB);
  if ((block.flags & D::kHasSixBytes) != 0) AppendBytes(out, block.sixBytes.data(), block.sixBytes.size());
  if ((block.flags & D::kHasEightValues) != 0) {
    // All eight values come before the first extra byte, because a reader needs them to know which
    // extras follow. If six values are 100 and two are not, this part is 8 + 2 = 10 bytes long.
    AppendBytes(out, block.values.data(), block.values.size());
    for (std::size_t i = 0; i < block.values.size(); ++i) {
      if (block.values[i] != D::kNoExtraByte) out.Write(block.extras[i]);
    }
  }
}

void WriteVehicleSyncExtras(const VehicleSyncExtras& block, RakNet::BitStream& out) {
  using E = VehicleSyncExtras;
  out.Write(block.flags);
  if ((block.flags & E::kHasEngineHealth) != 0) out.Write(block.engineHealth);
  if ((block.flags & E::kHasSecondEngineValue) != 0) out.Write(block.secondEngineValue);
  if ((block.flags & E::kHasBodyHealth) != 0) {
    out.Write(block.bodyHealth);
    out.Write(block.secondBodyValue);
  }
  if ((block.flags & E::kHasValueList) != 0) {
    out.Write(block.listMask);
    const std::size_t count = block.ListCount();
    for (std::size_t i = 0; i < count; ++i) {
      if ((block.listMask >> i & 1) != 0) out.Write(block.listValues[i]);
    }
  }
  if ((block.flags & E::kHasPair) != 0) {
    out.Write(block.pairFirst);
    out.Write(block.pairSecond);
  }
  if ((block.flags & E::kHasValue64) != 0) out.Write(block.value64);
}

}  // namespace qor
