/*
 * Sets up a stream's storage and settles who frees it. The constructors, and BitStreamFromData
 * through InitFromBytes, leave data on the inline buffer, on an own heap block, on borrowed bytes
 * or null, and copyData marks the borrowed case. The destructor relies on those two fields to
 * release only a block the stream owns.
 */
#include "raknet/BitStream.h"

#include <cstring>
#include <utility>

#include "raknet/GameMessage.h"

namespace RakNet {

BitStream::BitStream() {
  data = stackData;
  numberOfBitsAllocated = kInlineBytes * 8;
  copyData = true;
}

BitStream::BitStream(unsigned int initialBytesToAllocate) {
  copyData = true;
  if (initialBytesToAllocate <= kInlineBytes) {
    data = stackData;
    numberOfBitsAllocated = kInlineBytes * 8;
  } else {
    data = AllocateBlock(initialBytesToAllocate);
    numberOfBitsAllocated = initialBytesToAllocate * 8;
  }
}

BitStream::BitStream(unsigned char* bytes, unsigned int lengthInBytes, bool copy) {
  InitFromBytes(bytes, lengthInBytes, copy);
}

void BitStream::InitFromBytes(unsigned char* bytes, unsigned int lengthInBytes, bool copy) {
  numberOfBitsUsed = lengthInBytes * 8;
  numberOfBitsAllocated = lengthInBytes * 8;
  readOffset = 0;
  copyData = copy;
  if (!copy) {
    data = bytes;
    return;
  }
  if (lengthInBytes == 0) {
    data = nullptr;
    numberOfBitsAllocated = 0;
  } else if (lengthInBytes < kInlineBytes) {
    data = stackData;
    numberOfBitsAllocated = kInlineBytes * 8;
    std::memcpy(data, bytes, lengthInBytes);
  } else {
    data = AllocateBlock(lengthInBytes);
    std::memcpy(data, bytes, lengthInBytes);
  }
}

// The base copy has already taken the data pointer, so an owning source needs it replaced here;
// otherwise both destructors would free one block.
BitStream::BitStream(const BitStream& other) : BitStreamBase(other) {
  if (!other.copyData || other.data == nullptr) return;  // shares borrowed bytes
  if (other.data == other.stackData) {
    data = stackData;
    std::memcpy(stackData, other.stackData, kInlineBytes);
    return;
  }
  const std::size_t bytes = BITS_TO_BYTES(static_cast<std::size_t>(other.numberOfBitsAllocated));
  data = AllocateBlock(bytes);
  std::memcpy(data, other.data, bytes);
}

// Inline bytes cannot be handed over, so they are copied and the source keeps its contents. A heap
// block changes hands by clearing the source, whose destructor then finds nothing to free.
BitStream::BitStream(BitStream&& other) noexcept : BitStreamBase(other) {
  if (other.data == other.stackData) {
    data = stackData;
    std::memcpy(stackData, other.stackData, kInlineBytes);
    return;
  }
  other.data = nullptr;
  other.numberOfBitsUsed = 0;
  other.numberOfBitsAllocated = 0;
  other.readOffset = 0;
  other.copyData = false;
}

BitStream::~BitStream() { FreeOwnedBlock(); }

BitStream* BitStream::GetInstance() { return new BitStream(); }

void BitStream::DestroyInstance(BitStream* stream) { delete stream; }

void BitStream::BitStreamFromData(unsigned char* bytes, BitSize_t bitsUsed, unsigned int lengthInBytes,
                                  bool copy) {
  if (bytes != data) FreeOwnedBlock();
  InitFromBytes(bytes, lengthInBytes, copy);
  // InitFromBytes counted every byte as used; bitsUsed replaces that, so the last byte may be
  // partly filled.
  numberOfBitsUsed = bitsUsed;
}

void BitStream::WriteGameMessageHeader(std::uint16_t id) {
  // The header starts on a byte boundary and the used count follows it there,
  // so a header written after unaligned bits keeps all 24 of its bits.
  const BitSize_t bytePos = BITS_TO_BYTES(numberOfBitsUsed);
  // The store covers four bytes although only 24 bits count. With 3 bits used, bytePos is 1 and
  // storeEnd 40; the count ends at 32, and the next write overlays the fourth byte.
  const BitSize_t storeEnd = (bytePos + 4) * 8;
  if (numberOfBitsAllocated < storeEnd || data == nullptr) {
    AddBitsAndReallocate(storeEnd - numberOfBitsUsed);
  }
  const std::uint32_t value = qor::GameMessageHeaderValue(id);
  std::memcpy(data + bytePos, &value, sizeof(value));
  numberOfBitsUsed = bytePos * 8 + 24;
}

}  // namespace RakNet
