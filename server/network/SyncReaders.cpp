/*
 * Decodes the variable parts of sync packets straight into the stored blocks, so fields a packet
 * leaves out keep their last values. Each flagged reader takes its flags first and then the fields
 * in wire order; one read too many or too few would shift everything after it.
 * ReadVehicleSyncState drives the vehicle readers, and ReadByteBlock handles the length-prefixed
 * blocks for them and for the on-foot reader. DecodeTrailerId works later on such a stored block,
 * not on the stream.
 */
#include "server/network/SyncReaders.h"

#include <algorithm>
#include <cstring>

namespace qor {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegreesPerRadian = 57.2957764f;
constexpr std::uint16_t kTowingBias = 0x3600;

bool HasBytes(const RakNet::BitStreamView& in, std::size_t n) { return in.GetNumberOfUnreadBits() >= n * 8; }

// A flagged field: read when the flag is set and the packet holds it.
template <class T>
void ReadIf(bool present, RakNet::BitStreamView& in, T& field) {
  if (present) in.Read(field);
}

}  // namespace

float HeadingFromWire(std::uint16_t h) {
  // 0 gives -180 degrees, 31416 about 0 and the largest value, 65535, about 195.5.
  return (static_cast<float>(h) / 10000.0f - kPi) * kDegreesPerRadian;
}

template <std::size_t N>
bool ReadByteBlock(RakNet::BitStreamView& in, ByteBlock<N>& block, std::size_t limit) {
  std::uint8_t length = 0;
  if (!in.Read(length)) return false;
  if (!HasBytes(in, length)) {
    in.IgnoreBytes(length);  // every later read fails too
    return false;
  }
  // An oversized block is stepped over and counts as success: the stream stands at the next field
  // and the stored block is unchanged.
  if (length > limit || length > N) {
    in.IgnoreBytes(length);
    return true;
  }
  in.Read(block.bytes.data(), length);
  // Clears what a longer earlier block left behind: going from 10 bytes to 4 zeroes bytes 4 to 9.
  // Must run before the length is overwritten. With length 0 the old bytes stay and only the
  // length changes.
  if (length != 0 && block.length > length)
    std::fill(block.bytes.begin() + length, block.bytes.begin() + std::min<std::size_t>(block.length, N), 0);
  block.length = length;
  return true;
}

// The template body is visible only here, so every block size used from another source file needs
// its line in this list or linking fails.
template bool ReadByteBlock<95>(RakNet::BitStreamView&, ByteBlock<95>&, std::size_t);
template bool ReadByteBlock<255>(RakNet::BitStreamView&, ByteBlock<255>&, std::size_t);
template bool ReadByteBlock<69>(RakNet::BitStreamView&, ByteBlock<69>&, std::size_t);
template bool ReadByteBlock<59>(RakNet::BitStreamView&, ByteBlock<59>&, std::size_t);
template bool ReadByteBlock<49>(RakNet::BitStreamView&, ByteBlock<49>&, std::size_t);
template bool ReadByteBlock<39>(RakNet::BitStreamView&, ByteBlock<39>&, std::size_t);

void ReadPedSyncData(PedSyncData& block, RakNet::BitStreamView& in) {
  using P = PedSyncData;
  if (!in.Read(block.flags)) return;
  // Health and armour use inverted flags: a set bit means the field is absent, unlike the three
  // other values.
  ReadIf((block.flags & P::kNoHealth) == 0, in, block.health);
  ReadIf((block.flags & P::kHasSecondValue) != 0, in, block.secondValue);
  ReadIf((block.flags & P::kNoArmour) == 0, in, block.armour);
  ReadIf((block.flags & P::kHasThirdValue) != 0, in, block.thirdValue);
  ReadIf((block.flags & P::kHasFourthValue) != 0, in, block.fourthValue);
}

void ReadOnFootMaskBlocks(OnFootBlocks& blocks, RakNet::BitStreamView& in) {
  in.Read(blocks.mask);
  // This block has no mask bit and is always read, before the masked ones.
  ReadByteBlock(in, blocks.blocks[4]);  // E
  for (std::size_t i = 0; i < OnFootBlocks::kMaskBlocks; ++i) {
    if ((blocks.mask >> i & 1) != 0) ReadByteBlock(in, blocks.maskBlocks[i]);
  }
}

void ReadVehicleSyncData(VehicleSyncData& block, RakNet::BitStreamView& in) {
  using D = VehicleSyncData;
  if (!in.Read(block.flags)) return;
  ReadIf((block.flags & D::kHasValue16) != 0, in, block.value16);
  ReadIf((block.flags & D::kHasValue32a) != 0, in, block.value32a);
  ReadIf((block.flags & D::kHasValue32b) != 0, in, block.value32b);
  ReadIf((block.flags & D::kHasByteA) != 0, in, block.byteA);
  ReadIf((block.flags & D::kHasByteB) != 0, in, block.byteB);
  // Checked as a whole, so a short packet cannot replace only some of the six bytes.
  if ((block.flags & D::kHasSixBytes) != 0 && HasBytes(in, block.sixBytes.size()))
    in.Read(block.sixBytes.data(), static_cast<unsigned>(block.sixBytes.size()));
  if ((block.flags & D::kHasEightValues) != 0) {
    // All values come before the first extra byte, hence two loops. A value equal to kNoExtraByte
    // has no extra in the packet, and reading one would take the next field's byte.
    for (std::uint8_t& value : block.values) in.Read(value);
    for (std::size_t i = 0; i < block.values.size(); ++i) {
      if (block.values[i] != D::kNoExtraByte) in.Read(block.extras[i]);
    }
  }
}

void ReadVehicleSyncExtras(VehicleSyncExtras& block, RakNet::BitStreamView& in) {
  using E = VehicleSyncExtras;
  if (!in.Read(block.flags)) return;
  ReadIf((block.flags & E::kHasEngineHealth) != 0, in, block.engineHealth);
  ReadIf((block.flags & E::kHasSecondEngineValue) != 0, in, block.secondEngineValue);
  if ((block.flags & E::kHasBodyHealth) != 0) {
    in.Read(block.bodyHealth);
    in.Read(block.secondBodyValue);
  }
  if ((block.flags & E::kHasValueList) != 0) {
    // Starts from the stored mask, so a failed read leaves it as it was.
    std::uint64_t mask = block.listMask;
    in.Read(mask);
    // At most ten values are kept: a larger count is stored as ten, and the
    // values beyond the tenth are not read.
    const std::uint64_t count = (mask & E::kListCountMask) >> E::kListCountShift;
    // The cap goes into the mask before it is stored, so the count kept there cannot exceed the
    // limit either.
    if (count > E::kMaxListValues)
      mask = (mask & ~E::kListCountMask) | (std::uint64_t{E::kMaxListValues} << E::kListCountShift);
    block.listMask = mask;
    const std::size_t n = block.ListCount();
    for (std::size_t i = 0; i < n; ++i) {
      // The low bits tell which values were sent: with n = 3 and low bits 101, values 0 and 2 are
      // read and value 1 keeps its old content.
      if ((mask >> i & 1) != 0) in.Read(block.listValues[i]);
    }
  }
  if ((block.flags & E::kHasPair) != 0) {
    in.Read(block.pairFirst);
    in.Read(block.pairSecond);
  }
  ReadIf((block.flags & E::kHasValue64) != 0, in, block.value64);
}

void ReadVehicleSyncState(VehicleStateParts& parts, VehicleSyncData& data, VehicleSyncExtras& extras,
                          RakNet::BitStreamView& in, std::uint16_t flags) {
  // The tests follow the wire order. Flags 0x0014, for example, mean the two pair blocks and then
  // the vehicle data.
  if ((flags & 0x0004) != 0) {
    ReadByteBlock(in, parts.pair[0]);
    ReadByteBlock(in, parts.pair[1]);
  }
  if ((flags & 0x0008) != 0) ReadByteBlock(in, parts.single);
  if ((flags & 0x0010) != 0) ReadVehicleSyncData(data, in);
  if ((flags & 0x0020) != 0) ReadVehicleSyncExtras(extras, in);
  if ((flags & 0x0040) != 0) ReadByteBlock(in, parts.wide);
  if ((flags & 0x0080) != 0) in.Read(parts.value);
  if ((flags & 0x0100) != 0) ReadByteBlock(in, parts.first);
  if ((flags & 0x0200) != 0) ReadByteBlock(in, parts.second);
  if ((flags & 0x0400) != 0) ReadByteBlock(in, parts.third);
  if ((flags & 0x1000) != 0) ReadByteBlock(in, parts.towing);
}

std::uint16_t DecodeTrailerId(const ByteBlock<59>& reference) {
  const std::size_t bits = std::min<std::size_t>(reference.length, reference.bytes.size()) * 8;
  // Bits in the transport's order: the most significant bit of each byte
  // first.
  auto bit = [&](std::size_t i) { return (reference.bytes[i / 8] >> (7 - i % 8)) & 1; };
  // The first bit says whether an id follows, and the 16 id bits need 17 in all, so at least three
  // bytes. The length test comes first so that an empty block is not examined.
  if (bits < 1 || bit(0) == 0 || bits < 17) return 0xFFFF;
  std::uint16_t value = 0;
  for (std::size_t i = 1; i <= 16; ++i) value = static_cast<std::uint16_t>(value << 1 | bit(i));
  // Bytes 9B 02 80 hold a set first bit and then 0x3605; less the bias of 0x3600 that is vehicle
  // 5.
  return static_cast<std::uint16_t>(value - kTowingBias);
}

}  // namespace qor
