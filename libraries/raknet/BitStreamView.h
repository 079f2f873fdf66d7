#pragma once
// Reads a received packet or datagram in place: five stores to construct, no
// copy, no allocation, no inline buffer. Every received message is parsed
// through one of these; the packet's owner keeps and frees the bytes.

#include "raknet/BitStreamBase.h"

namespace RakNet {

class BitStreamView : public BitStreamBase<BitStreamView> {
 public:
  static constexpr std::size_t kInlineBytes = 0;

  BitStreamView(unsigned char* bytes, unsigned int lengthInBytes) {
    numberOfBitsUsed = lengthInBytes * 8;
    numberOfBitsAllocated = lengthInBytes * 8;
    readOffset = 0;
    data = bytes;
    copyData = false;
  }
  BitStreamView(const BitStreamView&) = delete;
  BitStreamView& operator=(const BitStreamView&) = delete;
  // Frees only memory the view took itself (AssertCopyData, or writing past
  // the borrowed length); borrowed bytes are never touched.
  ~BitStreamView() { FreeOwnedBlock(); }

  unsigned char* InlineBufferPtr() const { return nullptr; }
};

extern template class BitStreamBase<BitStreamView>;

}  // namespace RakNet
