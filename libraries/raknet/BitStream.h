#pragma once
// Message builder and parser of the whole server. A stream starts on a
// 256-byte inline buffer, so typical game messages never touch the heap; it
// moves to one heap block (from the transport's allocation hooks) when it
// outgrows that and keeps the block across Reset, so pooled streams keep their
// capacity from use to use.

#include <cstdint>

#include "raknet/BitStreamBase.h"
#include "raknet/GameMessage.h"

namespace RakNet {

class BitStream : public BitStreamBase<BitStream> {
 public:
  static constexpr std::size_t kInlineBytes = 256;

  // Empty, on the inline buffer.
  BitStream();
  // Up to 256 bytes: inline; more: one heap block of exactly that size.
  explicit BitStream(unsigned int initialBytesToAllocate);
  // copyData false borrows the bytes (read or rewritten in place). copyData
  // true copies them: inline below 256 bytes, else into a block of exactly
  // lengthInBytes; 0 bytes gives a stream without any buffer.
  BitStream(unsigned char* bytes, unsigned int lengthInBytes, bool copyData);
  BitStream(const BitStream& other);
  BitStream(BitStream&& other) noexcept;
  BitStream& operator=(const BitStream&) = delete;
  BitStream& operator=(BitStream&&) = delete;
  ~BitStream();

  static BitStream* GetInstance();
  static void DestroyInstance(BitStream* stream);

  // Re-initialises this stream as the (data, length, copy) constructor would,
  // then sets the used bit count; the capacity stays as the byte length gives
  // it. With copyData false it sends pooled buffers without copying them.
  void BitStreamFromData(unsigned char* bytes, BitSize_t numberOfBitsUsed, unsigned int lengthInBytes,
                         bool copyData);

  // Game-message header: 0xD2 and the 16-bit identifier, low byte first, at
  // the next byte boundary. One 32-bit store, so senders call it on a fresh or
  // reset stream; room for the store is made if a stream lacks it.
  void WriteGameMessageHeader(std::uint16_t id);
  void WriteGameMessageHeader(qor::GameMessageId id) { WriteGameMessageHeader(static_cast<std::uint16_t>(id)); }

  unsigned char* InlineBufferPtr() const { return const_cast<unsigned char*>(stackData); }

 private:
  void InitFromBytes(unsigned char* bytes, unsigned int lengthInBytes, bool copy);

  unsigned char stackData[kInlineBytes];
};

extern template class BitStreamBase<BitStream>;

}  // namespace RakNet
